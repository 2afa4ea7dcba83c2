import { describe, expect, it } from "vitest";

import {
  antennaChoices,
  antennasOf,
  FlexBandFollower,
  powerOfText,
  powersOf,
  radioLine,
  radiosOf,
  tableBands,
  withAntenna,
  withPower,
  type EntryBand,
} from "./flex";

describe("radios heard on the network", () => {
  it("reads the core's records; a radio without an address is dropped, a missing port is 4992", () => {
    const radios = radiosOf([
      { ip: "192.168.1.20", port: 5000, model: "FLEX-6600", nickname: "Shack", serial: "S1", callsign: "W1AW" },
      { ip: "192.168.1.21", model: "FLEX-8600" },
      { ip: "192.168.1.22", port: 0 },
      { ip: "", model: "nobody" },
      null,
      "text",
    ]);
    expect(radios.map((r) => [r.ip, r.port])).toEqual([
      ["192.168.1.20", 5000],
      ["192.168.1.21", 4992],
      ["192.168.1.22", 4992],
    ]);
    expect(radiosOf(null)).toEqual([]);
  });

  it.each([
    [{ ip: "10.0.0.5", model: "FLEX-6600", nickname: "Shack" }, "10.0.0.5 · FLEX-6600 (Shack)"],
    [{ ip: "10.0.0.5", model: "FLEX-6600", nickname: "" }, "10.0.0.5 · FLEX-6600"],
    [{ ip: "10.0.0.5", model: "", nickname: "Shack" }, "10.0.0.5 (Shack)"],
    [{ ip: "10.0.0.5", model: "", nickname: "" }, "10.0.0.5"],
  ])("%j is listed as %s", (r, line) => {
    expect(radioLine({ port: 4992, serial: "", callsign: "", ...r })).toBe(line);
  });
});

describe("the per-band tables", () => {
  it("changes one band under its upper-case key and keeps the others", () => {
    const ant = withAntenna({ "40M": { rx: "ANT2", tx: "" } }, " 20m ", "tx", "ANT1");
    expect(ant).toEqual({ "40M": { rx: "ANT2", tx: "" }, "20M": { rx: "", tx: "ANT1" } });
    const power = withPower({ "20M": { phone: 100, cw: 0, digi: 0 } }, "20m", "cw", 30);
    expect(power).toEqual({ "20M": { phone: 100, cw: 30, digi: 0 } });
    expect(withPower({}, "70cm", "digi", 5)).toEqual({ "70CM": { phone: 0, cw: 0, digi: 5 } });
  });

  it.each([
    ["", 0],
    ["  ", 0],
    ["50", 50],
    ["150", 100],
    ["-5", 0],
    ["33.6", 34],
    ["abc", 0],
  ])("power box %j is %s", (text, percent) => expect(powerOfText(text)).toBe(percent));

  it("reads stored tables as far as they go", () => {
    expect(powersOf({ "20M": { phone: 100 }, "40M": "x", "60M": { cw: "5", digi: 250 } })).toEqual({
      "20M": { phone: 100, cw: 0, digi: 0 },
      "60M": { phone: 0, cw: 0, digi: 100 },
    });
    expect(antennasOf({ "20M": { rx: "ANT1", tx: 3 }, "40M": null })).toEqual({ "20M": { rx: "ANT1", tx: "" } });
    expect(powersOf([1])).toEqual({});
  });

  it("offers the receive antennas for transmit when the radio gave no transmit list", () => {
    expect(antennaChoices({ ant_list: ["ANT1", "ANT2"] })).toEqual({ rx: ["ANT1", "ANT2"], tx: ["ANT1", "ANT2"] });
    expect(antennaChoices({ ant_list: ["ANT1"], tx_ant_list: ["XVTA"] })).toEqual({ rx: ["ANT1"], tx: ["XVTA"] });
    expect(antennaChoices({ available: false })).toEqual({ rx: [], tx: [] });
  });

  it("has one row per band of the list, by key", () => {
    expect(tableBands(["160m", "20m", " 20M", "", "70cm"])).toEqual(["160M", "20M", "70CM"]);
  });
});

describe("the main window follows the entry strip's band and mode", () => {
  function follower() {
    const calls: unknown[][] = [];
    const f = new FlexBandFollower(async (op, ...args) => {
      calls.push([op, ...args]);
      throw new Error("cat busy"); // failures are dropped
    });
    return { f, calls };
  }
  const at = (band: string, mode: string, more: Partial<EntryBand> = {}): EntryBand => ({
    backend: "flex",
    band,
    mode,
    bandLocked: false,
    ready: true,
    ...more,
  });

  it("applies the antennas once per new band and the power once per new band and mode", () => {
    const { f, calls } = follower();
    f.update(at("20m", "USB"));
    f.update(at("20m", "USB"));
    f.update(at("20m", "CW"));
    f.update(at("40m", "CW"));
    expect(calls).toEqual([
      ["FlexApplyBandAntenna", "20m"],
      ["FlexApplyBandPower", "20m", "USB"],
      ["FlexApplyBandPower", "20m", "CW"],
      ["FlexApplyBandAntenna", "40m"],
      ["FlexApplyBandPower", "40m", "CW"],
    ]);
  });

  it("leaves the antennas alone while the band is locked", () => {
    const { f, calls } = follower();
    f.update(at("20m", "USB"));
    f.update(at("40m", "USB", { bandLocked: true }));
    f.update(at("40m", "USB"));
    expect(calls.filter((c) => c[0] === "FlexApplyBandAntenna")).toEqual([
      ["FlexApplyBandAntenna", "20m"],
      ["FlexApplyBandAntenna", "40m"],
    ]);
  });

  it("asks nothing before the radio reports its slice, then applies the band the entry strip already had", () => {
    const { f, calls } = follower();
    // Rig control has switched to the FlexRadio, whose link is still coming up.
    f.update(at("20m", "USB", { ready: false }));
    f.update(at("20m", "USB", { ready: false }));
    expect(calls).toEqual([]);
    f.update(at("20m", "USB"));
    expect(calls).toEqual([
      ["FlexApplyBandAntenna", "20m"],
      ["FlexApplyBandPower", "20m", "USB"],
    ]);
  });

  it("does nothing while another backend runs, and starts afresh when the FlexRadio comes back", () => {
    const { f, calls } = follower();
    f.update(at("20m", "USB", { backend: "icom" }));
    expect(calls).toEqual([]);
    f.update(at("20m", "USB"));
    f.update(at("20m", "USB", { backend: "" }));
    f.update(at("20m", "USB"));
    expect(calls.length).toBe(4);
    f.update(at("", "USB"));
    expect(calls.length).toBe(4);
  });
});
