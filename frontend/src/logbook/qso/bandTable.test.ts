import { describe, expect, it } from "vitest";

import { bandMismatch, bandOfHz, bandTuneHz, type BandRow } from "./bandTable";

const rows: BandRow[] = [
  { band: "40m", low_hz: 7_000_000, high_hz: 7_300_000 },
  { band: "20m", low_hz: 14_000_000, high_hz: 14_350_000 },
  { band: "13cm", low_hz: 2_300_000_000, high_hz: 2_450_000_000 },
];

describe("band table", () => {
  it("names the band holding a frequency, edges included", () => {
    const cases: [number | undefined, string][] = [
      [7_155_000, "40m"],
      [14_350_000, "20m"],
      [14_350_001, ""],
      [0, ""],
      [undefined, ""],
    ];
    for (const [hz, band] of cases) expect(bandOfHz(rows, hz), String(hz)).toBe(band);
  });

  it("refuses a known band that does not hold the frequency, and only that", () => {
    const cases: [string, number | undefined, ReturnType<typeof bandMismatch>][] = [
      ["20m", 7_155_000, { band: "20m", holder: "40m" }],
      ["20M", 15_000_000, { band: "20m", holder: "" }],
      ["40m", 7_155_000, null],
      ["20m", 0, null],
      ["20m", undefined, null],
      ["submm", 7_155_000, null],
    ];
    for (const [band, hz, want] of cases) expect(bandMismatch(rows, band, hz), `${band} ${hz}`).toEqual(want);
  });

  it("tunes a chosen band where the band buttons go, else to its lower edge", () => {
    expect(bandTuneHz(rows, "20m")).toBe(14_150_000);
    expect(bandTuneHz(rows, "13cm")).toBe(2_300_000_000);
    expect(bandTuneHz(rows, "2190m")).toBeUndefined();
  });
});
