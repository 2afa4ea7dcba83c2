import { describe, expect, it } from "vitest";

import type { QSO } from "../../logbook/qso/types";
import { MemoryStorage } from "../../core/prefs/storage";
import { chooseNet, inOrder, moved, nextAfter, offAir, readOrder, withLookup, writeOrder, type Net } from "./model";

const qso = (id: number, callsign: string): QSO => ({ id, callsign, qso_date: "", band: "", mode: "" });

describe("which net the view shows", () => {
  const nets: Net[] = [
    { id: "a", name: "alpha" },
    { id: "b", name: "Bravo" },
  ];
  it("keeps the chosen net, else takes the open one, else the first", () => {
    const cases: [string, string, string][] = [
      ["b", "a", "b"],
      ["gone", "b", "b"],
      ["", "b", "b"],
      ["gone", "gone too", "a"],
      ["", "", "a"],
    ];
    for (const [chosen, open, want] of cases) expect(chooseNet(nets, chosen, open), `${chosen}/${open}`).toBe(want);
    expect(chooseNet([], "a", "a")).toBe("");
  });
});

describe("the roster beside the stations on the air", () => {
  it("leaves out stations on the air whatever the case of their calls", () => {
    const roster = [{ callsign: "K1ABC" }, { callsign: "W1AW" }, { callsign: "2E0XYZ" }];
    expect(offAir(roster, [qso(-1, "k1abc "), qso(-2, "DL1ABC")]).map((s) => s.callsign)).toEqual(["W1AW", "2E0XYZ"]);
  });
});

describe("the microphone order", () => {
  const active = [qso(-1, "K1ABC"), qso(-2, "W1AW"), qso(-3, "DL1ABC")];

  it("is kept per net, and an unreadable entry reads as none", () => {
    const s = new MemoryStorage();
    writeOrder("n1", [-3, -1], s);
    expect(readOrder("n1", s)).toEqual([-3, -1]);
    expect(readOrder("n2", s)).toEqual([]);
    s.setItem("karvex.netOrder.n2", "{not json");
    expect(readOrder("n2", s)).toEqual([]);
    s.setItem("karvex.netOrder.n2", '[-1,"x",null]');
    expect(readOrder("n2", s)).toEqual([-1]);
  });

  it("puts the named stations first and the rest in check-in order, passing over stale ids", () => {
    expect(inOrder(active, [-3, -9, -3]).map((q) => q.id)).toEqual([-3, -1, -2]);
    expect(inOrder(active, []).map((q) => q.id)).toEqual([-1, -2, -3]);
  });

  it("moves a station one place, never past either end", () => {
    expect(moved(active, -2, -1)).toEqual([-2, -1, -3]);
    expect(moved(active, -3, 1)).toEqual([-1, -2, -3]);
    expect(moved(active, -1, -1)).toEqual([-1, -2, -3]);
  });

  it("selects the next station after one leaves, else the one before", () => {
    expect(nextAfter(active, -2)).toBe(-3);
    expect(nextAfter(active, -3)).toBe(-2);
    expect(nextAfter([active[0]], -1)).toBeNull();
    expect(nextAfter(active, -9)).toBe(-1);
  });
});

describe("the add-station form", () => {
  it("takes every non-empty value of the lookup and keeps the rest of the form", () => {
    const form = { callsign: "K1ABC", name: "Ann", qth: "Boston", groups: "club" };
    expect(withLookup(form, { callsign: "K1ABC", name: "Ann Lee", qth: "", cq: 5, itu: 0 })).toEqual({
      callsign: "K1ABC",
      name: "Ann Lee",
      qth: "Boston",
      groups: "club",
      cq: 5,
    });
  });
});
