import { describe, expect, it } from "vitest";

import { antennaChoice, antennasForBand, mhzText, powerText, swrText, type SwitchAntenna } from "./antenna";

const antennas: SwitchAntenna[] = [
  { index: 1, name: "Beam 20-10", bands: 16 | 64 | 256 },
  { index: 2, name: "Dipole 40", bands: 4 },
  { index: 3, name: "Vertical", bands: 0 },
  { index: 4, name: "Loop 160", bands: 1 },
];
const names = (list: SwitchAntenna[]) => list.map((a) => a.name);

describe("the antenna-switch panel's band filter", () => {
  it.each([
    ["20m", ["Beam 20-10", "Vertical"]],
    ["40M", ["Dipole 40", "Vertical"]],
    ["160m", ["Vertical", "Loop 160"]],
    // 60 m and bands the switch does not know have no bit: everything.
    ["60m", names(antennas)],
    ["2m", names(antennas)],
    ["", names(antennas)],
  ])("on %s lists %j", (band, want) => expect(names(antennasForBand(antennas, band, true))).toEqual(want));

  it("lists everything when no antenna serves the band, and with the filter off", () => {
    const noAllBand = antennas.filter((a) => a.bands !== 0);
    expect(names(antennasForBand(noAllBand, "80m", true))).toEqual(names(noAllBand));
    expect(names(antennasForBand(antennas, "20m", false))).toEqual(names(antennas));
  });

  it("clears a port when its own antenna is clicked again", () => {
    expect(antennaChoice(3, 3)).toBe(0);
    expect(antennaChoice(3, 2)).toBe(2);
    expect(antennaChoice(0, 2)).toBe(2);
  });
});

describe("the tuner's readings", () => {
  it.each([
    [1.2222, "1.22:1"],
    [99.9, "99.90:1"],
    [NaN, "0.00:1"],
  ])("SWR %d reads %s", (vswr, want) => expect(swrText(vswr)).toBe(want));
  it.each([
    [0.99, ""],
    [1, "1 W"],
    [999.6, "1000 W"],
    [NaN, ""],
  ])("power %d W reads %j", (w, want) => expect(powerText(w)).toBe(want));
  it("shows a frequency with three decimals", () => expect(mhzText(14.0745)).toBe("14.075"));
});
