import { describe, expect, it } from "vitest";

import { autoRelayCount, fitLabels, relayCount, withRule, withSavedEntry, type RelayAutoConfig, type StationDevice } from "./relaysModel";

const board = (over: Partial<StationDevice>): StationDevice => ({ id: "a", type: "webswitch", name: "", host: "h", labels: [], ...over });

describe("relay boards", () => {
  it.each([
    { d: { type: "webswitch" }, n: 5 },
    { d: { type: "x10" }, n: 5 },
    { d: { type: "kmtronic", channels: 4 }, n: 8 },
    { d: { type: "usbrelay" }, n: 8 },
    { d: { type: "usbrelay", channels: 16 }, n: 16 },
    { d: { type: "denkovi", channels: 4 }, n: 4 },
    { d: { type: "denkovi", channels: 0 }, n: 8 },
  ])("$d has $n relays", ({ d, n }) => {
    expect(relayCount(d)).toBe(n);
    expect(fitLabels(board({ ...d, labels: ["one"] }))).toHaveLength(n);
  });

  it("saves an edited entry in its place and a new one at the end", () => {
    const list = [board({ id: "a", name: "Beam" }), board({ id: "b", name: "Filters" })];
    const edited = withSavedEntry(list, board({ id: "a", host: "  10.0.0.5 ", name: "  ", labels: ["x", "y", "z", "w", "v", "u"] }), "WebSwitch 1216H");
    expect(edited.map((d) => d.id)).toEqual(["a", "b"]);
    expect(edited[0]).toMatchObject({ host: "10.0.0.5", name: "WebSwitch 1216H", labels: ["x", "y", "z", "w", "v"] });
    expect(edited[1]).toBe(list[1]);

    const added = withSavedEntry(list, board({ id: "", type: "kmtronic", name: "Amps" }), "KMTronic 8-relay");
    expect(added).toHaveLength(3);
    expect(added[2]).toMatchObject({ id: "", name: "Amps", labels: ["", "", "", "", "", "", "", ""] });
  });

  it("shows the board's labels, else 8 or 5 relays, in the automation editor", () => {
    expect(autoRelayCount(board({ labels: ["a", "b"] }))).toBe(2);
    expect(autoRelayCount(board({ type: "kmtronic" }))).toBe(8);
    expect(autoRelayCount(board({ type: "denkovi" }))).toBe(8);
    expect(autoRelayCount(board({ type: "usbrelay" }))).toBe(5);
  });
});

describe("relay automation rules", () => {
  it("keeps one rule per board and relay, in place, and keeps an 'off' rule", () => {
    let c: RelayAutoConfig = { enabled: true, rules: null };
    c = withRule(c, "a", 1, { mode: "band", bands: ["20m"] });
    c = withRule(c, "a", 2, { mode: "freq", freq_lo_khz: 7000, freq_hi_khz: 7300 });
    c = withRule(c, "a", 1, { mode: "off" });
    expect(c.rules).toEqual([
      { device_id: "a", relay: 1, mode: "off", freq_lo_khz: 0, freq_hi_khz: 0, bands: ["20m"] },
      { device_id: "a", relay: 2, mode: "freq", freq_lo_khz: 7000, freq_hi_khz: 7300, bands: [] },
    ]);
    c = withRule(c, "b", 1, { mode: "band" });
    expect(c.rules?.map((r) => `${r.device_id}|${r.relay}`)).toEqual(["a|1", "a|2", "b|1"]);
  });
});
