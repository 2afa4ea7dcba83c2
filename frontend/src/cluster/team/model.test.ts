import { describe, expect, it } from "vitest";

import { CHAT_KEEP, mergeMessages, onAir, onlineStations, unreadLabel, type ChatMessage, type LiveStation } from "./model";

const msg = (id: number, message = `m${id}`): ChatMessage => ({ id, operator: "DL1XYZ", station: "DL1ABC", message, created_at: "2026-01-01T00:00:00Z" });

describe("chat list", () => {
  it("keeps one message per id, in id order, counting only the new", () => {
    const first = mergeMessages([], [msg(2), msg(1)]);
    expect(first.list.map((m) => m.id)).toEqual([1, 2]);
    expect(first.added).toBe(2);
    // The sender's own message comes back as an event: not twice.
    const again = mergeMessages(first.list, [msg(2), msg(3), msg(3)]);
    expect(again.list.map((m) => m.id)).toEqual([1, 2, 3]);
    expect(again.added).toBe(1);
    // The empty record of a blank send joins nothing.
    expect(mergeMessages(again.list, [msg(0, "")]).added).toBe(0);
  });

  it("keeps the newest 300", () => {
    const many = Array.from({ length: CHAT_KEEP + 5 }, (_, i) => msg(i + 1));
    const { list } = mergeMessages([], many);
    expect(list).toHaveLength(CHAT_KEEP);
    expect(list[0].id).toBe(6);
    expect(list[list.length - 1].id).toBe(CHAT_KEEP + 5);
  });
});

describe("badges and marks", () => {
  it.each([
    [0, ""],
    [1, "1"],
    [9, "9"],
    [10, "9+"],
    [250, "9+"],
  ])("unread %i shows %j", (n, label) => expect(unreadLabel(n)).toBe(label));

  it.each([
    [-1, false],
    [0, true],
    [299, true],
    [300, false],
    [null, false],
  ])("last QSO %j s ago: on air %j", (age, expected) => expect(onAir(age)).toBe(expected));

  it("lists only online stations", () => {
    const s = (operator: string, online: boolean): LiveStation => ({ operator, station: operator, freq_hz: 0, band: "", mode: "", online, version: "", age_sec: 0 });
    expect(onlineStations([s("A", true), s("B", false)]).map((x) => x.operator)).toEqual(["A"]);
    expect(onlineStations(null)).toEqual([]);
  });
});
