import { describe, expect, it } from "vitest";

import { centredEdges, colourAt, edgeLabels, freqAt, holdPeaks, isNewSweep, markerFor, nextScale } from "./scope";

describe("which sweeps are drawn", () => {
  const sweep = { amp: [1, 2], seq: 7, low_hz: 1, high_hz: 2, fixed: true };
  it.each([
    [sweep, null, true],
    [sweep, 7, false],
    [{ ...sweep, seq: 8 }, 7, true],
    [{ ...sweep, amp: [] }, null, false],
    [{ ...sweep, amp: undefined }, null, false],
    [null, null, false],
  ])("%j after seq %s: %s", (s, last, drawn) => expect(isNewSweep(s, last)).toBe(drawn));
});

describe("scale and peak hold", () => {
  it.each([
    [[10, 20], 0, 40],
    [[10, 120], 40, 120],
    [[10, 20], 100, 95],
    [[10, 20], 42, 40],
  ])("peak of %j after scale %s gives %s", (amp, prev, scale) => expect(nextScale(amp, prev)).toBeCloseTo(scale));

  it("holds a peak and lets it decay by 0.92 a sweep", () => {
    let p = holdPeaks([], [0, 100, 0]);
    expect(p).toEqual([0, 100, 0]);
    p = holdPeaks(p, [5, 10, 0]);
    expect(p).toEqual([5, 92, 0]);
    // A sweep of another width starts the hold afresh.
    expect(holdPeaks(p, [1, 2])).toEqual([1, 2]);
  });
});

describe("waterfall colours", () => {
  it.each([
    [0, [8, 12, 28]],
    [0.11, [17, 35, 83]],
    [0.22, [26, 58, 138]],
    [0.8, [240, 210, 70]],
    [1, [244, 63, 60]],
    [2, [244, 63, 60]],
    [-1, [8, 12, 28]],
    [Number.NaN, [8, 12, 28]],
  ])("level %s is %j", (level, rgb) => expect(colourAt(level)).toEqual(rgb));
});

describe("marker, labels and tuning by pointer", () => {
  it("centres on a frequency with 50 kHz each side", () => {
    expect(centredEdges(14_074_000)).toEqual([14_024_000, 14_124_000]);
    expect(centredEdges(0)).toBeNull();
  });

  it.each([
    [14_074_000, 14_024_000, 14_124_000, true, { at: 0.5 }],
    [14_000_000, 14_024_000, 14_124_000, true, { arrow: "left" }],
    [14_200_000, 14_024_000, 14_124_000, true, { arrow: "right" }],
    [14_200_000, 14_024_000, 14_124_000, false, { at: 0.5 }],
    [14_074_000, 0, 0, true, null],
  ])("marker of %s in %s-%s fixed=%s", (hz, lo, hi, fixed, m) => expect(markerFor(hz, lo, hi, fixed)).toEqual(m));

  it.each([
    [14_074_000, 14_024_000, 14_124_000, true, ["14.024", "14.074", "14.124"]],
    [14_080_000, 14_024_000, 14_124_000, false, ["14.024", "14.080", "14.124"]],
    [14_200_000, 14_024_000, 14_124_000, false, ["", "14.200", ""]],
  ])("labels of %s in %s-%s fixed=%s", (hz, lo, hi, fixed, labels) => expect(edgeLabels(hz, lo, hi, fixed)).toEqual(labels));

  it.each([
    [0, 475, 14_024_000, 14_124_000, 14_024_000],
    [475, 475, 14_024_000, 14_124_000, 14_124_000],
    [237, 475, 14_024_000, 14_124_000, 14_073_900],
    [100, 475, 0, 0, null],
  ])("x %s of %s over %s-%s tunes to %s", (x, w, lo, hi, hz) => expect(freqAt(x, w, lo, hi)).toBe(hz));
});
