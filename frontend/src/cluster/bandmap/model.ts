// What a band map shows: the edges of a band, the live spots inside them in
// frequency order, and where each spot's label stands on the scale so that
// labels of spots close together never cover one another.
import type { Spot } from "../spots/model";

/** A band's edges in kHz: the bands a cluster spots on, as the rig control knows them. */
export const BAND_EDGES_KHZ: Readonly<Record<string, readonly [number, number]>> = {
  "160m": [1800, 2000],
  "80m": [3500, 4000],
  "60m": [5300, 5500],
  "40m": [7000, 7300],
  "30m": [10100, 10150],
  "20m": [14000, 14350],
  "17m": [18068, 18168],
  "15m": [21000, 21450],
  "12m": [24890, 24990],
  "10m": [28000, 29700],
  "6m": [50000, 54000],
  "4m": [70000, 70500],
  "2m": [144000, 148000],
  "70cm": [420000, 450000],
};

export const MAP_BANDS = Object.keys(BAND_EDGES_KHZ);

/** The band whose edges hold a frequency in kHz, or "". */
export function bandOfKHz(khz: number): string {
  for (const [band, [lo, hi]] of Object.entries(BAND_EDGES_KHZ)) if (khz >= lo && khz <= hi) return band;
  return "";
}

/** The live spots inside a band, lowest frequency first (spots from a history request left out). */
export function spotsOnBand(spots: readonly Spot[], band: string): Spot[] {
  const edges = BAND_EDGES_KHZ[band];
  if (!edges) return [];
  return spots
    .filter((s) => !s.historical && Number.isFinite(s.freq_khz) && s.freq_khz >= edges[0] && s.freq_khz <= edges[1])
    .sort((a, b) => a.freq_khz - b.freq_khz || a.dx_call.localeCompare(b.dx_call));
}

/** The scale's height in pixels: the band's span at `pxPerKHz`, never under `min` nor over `max`. */
export function scaleHeight(band: string, pxPerKHz: number, min = 400, max = 8000): number {
  const edges = BAND_EDGES_KHZ[band];
  if (!edges) return min;
  return Math.round(Math.min(max, Math.max(min, (edges[1] - edges[0]) * pxPerKHz)));
}

/** The pixel of a frequency on a scale of `height` pixels (the band's low edge at the top). */
export function yOf(khz: number, band: string, height: number): number {
  const edges = BAND_EDGES_KHZ[band];
  if (!edges) return 0;
  const [lo, hi] = edges;
  return ((Math.min(hi, Math.max(lo, khz)) - lo) / (hi - lo)) * height;
}

export interface Placed {
  spot: Spot;
  /** Where the spot's frequency is on the scale. */
  tick: number;
  /** Where its label stands: at the tick, or pushed down below the label before it. */
  label: number;
}

/**
 * The labels of spots in frequency order: each at its frequency unless the
 * label before it is still there, then just below it; labels pushed past
 * the bottom move the whole run up so the last one still fits.
 */
export function placeLabels(spots: readonly Spot[], band: string, height: number, row: number): Placed[] {
  const out: Placed[] = [];
  let next = 0;
  for (const spot of spots) {
    const tick = yOf(spot.freq_khz, band, height);
    const label = Math.max(tick, next);
    out.push({ spot, tick, label });
    next = label + row;
  }
  // Push back up from the bottom so that no label leaves the scale.
  let limit = height - row;
  for (let i = out.length - 1; i >= 0; i--) {
    if (out[i].label > limit) out[i].label = limit;
    limit = out[i].label - row;
  }
  return out;
}

/** Every `step` kHz between the edges, for the scale's marks. */
export function scaleMarks(band: string, count = 10): number[] {
  const edges = BAND_EDGES_KHZ[band];
  if (!edges) return [];
  const span = edges[1] - edges[0];
  const steps = [1, 2, 5, 10, 25, 50, 100, 250, 500, 1000, 2500, 5000];
  const step = steps.find((s) => span / s <= count) ?? 10000;
  const out: number[] = [];
  for (let f = Math.ceil(edges[0] / step) * step; f <= edges[1]; f += step) out.push(f);
  return out;
}
