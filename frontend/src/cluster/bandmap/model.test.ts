import { describe, expect, it } from "vitest";

import type { Spot } from "../spots/model";
import { bandOfKHz, placeLabels, scaleMarks, spotsOnBand, yOf } from "./model";

function spot(call: string, khz: number, extra: Partial<Spot> = {}): Spot {
  return { source_id: 1, source_name: "n", spotter: "W3LPL", dx_call: call, freq_khz: khz, freq_hz: khz * 1000, received_at: "", raw: "", ...extra };
}

describe("band map", () => {
  it("keeps the live spots inside the band, lowest first", () => {
    const spots = [spot("B", 14074), spot("A", 14025), spot("OFF", 7025), spot("EDGE", 14350), spot("OLD", 14030, { historical: true })];
    expect(spotsOnBand(spots, "20m").map((s) => s.dx_call)).toEqual(["A", "B", "EDGE"]);
    expect(spotsOnBand(spots, "99m")).toEqual([]);
  });

  it.each([
    [14074, "20m"],
    [7000, "40m"],
    [1840, "160m"],
    [14351, ""],
    [0, ""],
  ])("finds the band of %d kHz", (khz, band) => expect(bandOfKHz(khz)).toBe(band));

  it("puts the band's edges at the ends of the scale", () => {
    expect(yOf(14000, "20m", 700)).toBe(0);
    expect(yOf(14350, "20m", 700)).toBe(700);
    expect(yOf(14175, "20m", 700)).toBe(350);
    // Outside the edges: held at the edge.
    expect(yOf(13000, "20m", 700)).toBe(0);
  });

  it("pushes close labels apart and keeps the last one on the scale", () => {
    const spots = [spot("A", 14000), spot("B", 14000.5), spot("C", 14001), spot("D", 14200)];
    const placed = placeLabels(spots, "20m", 350, 18);
    expect(placed.map((p) => p.label)).toEqual([0, 18, 36, 200]);
    // Ticks stay at the frequency.
    expect(placed[1].tick).toBeCloseTo(0.5);
    // A crowd at the top edge of the band moves up to fit.
    const crowd = [spot("X", 14349), spot("Y", 14349.5), spot("Z", 14350)];
    const high = placeLabels(crowd, "20m", 350, 18);
    expect(high.map((p) => p.label)).toEqual([296, 314, 332]);
    for (let i = 1; i < high.length; i++) expect(high[i].label - high[i - 1].label).toBeGreaterThanOrEqual(18);
  });

  it("marks the scale in round steps", () => {
    expect(scaleMarks("20m")).toEqual([14000, 14050, 14100, 14150, 14200, 14250, 14300, 14350]);
    expect(scaleMarks("30m")[0]).toBe(10100);
  });
});
