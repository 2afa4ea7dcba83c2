// The band scope of the Icom console: which sweeps are drawn, the vertical
// scale, the peak hold, the waterfall colours, where the frequency marker
// and the edge labels go, and the drawing of one sweep on two canvases.
// Kept apart from the view so that a sweep can be drawn (and timed) alone.

/** One sweep as `IcomScopeData` gives it. */
export interface ScopeSweep {
  amp?: number[];
  seq: number;
  low_hz: number;
  high_hz: number;
  fixed: boolean;
}

export const SPECTRUM_HEIGHT = 140;
export const WATERFALL_HEIGHT = 96;
/** Half the span the scope shows around a centred frequency. */
export const HALF_SPAN_HZ = 50_000;
const PEAK_DECAY = 0.92;
const SCALE_DECAY = 0.95;
const MIN_SCALE = 40;
const GAMMA = 0.7;

/** Waterfall colour stops: level 0..1 and red, green, blue. */
export const COLOUR_STOPS: readonly [number, [number, number, number]][] = [
  [0, [8, 12, 28]],
  [0.22, [26, 58, 138]],
  [0.42, [0, 150, 190]],
  [0.62, [46, 200, 120]],
  [0.8, [240, 210, 70]],
  [1, [244, 63, 60]],
];

/** The colour of a level 0..1, interpolated between the neighbouring stops. */
export function colourAt(level: number): [number, number, number] {
  const x = Math.min(1, Math.max(0, Number.isFinite(level) ? level : 0));
  for (let i = 1; i < COLOUR_STOPS.length; i++) {
    const [hi, c1] = COLOUR_STOPS[i];
    if (x <= hi) {
      const [lo, c0] = COLOUR_STOPS[i - 1];
      const f = (x - lo) / (hi - lo);
      return [0, 1, 2].map((k) => Math.round(c0[k] + (c1[k] - c0[k]) * f)) as [number, number, number];
    }
  }
  return COLOUR_STOPS[COLOUR_STOPS.length - 1][1];
}

/** Whether a sweep is new: it has amplitudes and another sequence number than the last one drawn. */
export function isNewSweep(s: ScopeSweep | null | undefined, lastSeq: number | null): s is ScopeSweep {
  return !!s && Array.isArray(s.amp) && s.amp.length > 0 && s.seq !== lastSeq;
}

/** The next vertical scale: the sweep's peak, 0.95 of the last scale, or 40, whichever is largest. */
export function nextScale(amp: readonly number[], previous: number): number {
  let peak = 0;
  for (const a of amp) if (a > peak) peak = a;
  return Math.max(peak, SCALE_DECAY * previous, MIN_SCALE);
}

/** The peak-hold line after a sweep: each point the sweep's or the decayed old one. */
export function holdPeaks(previous: readonly number[], amp: readonly number[]): number[] {
  return amp.map((a, i) => Math.max(a, (previous.length === amp.length ? previous[i] : 0) * PEAK_DECAY));
}

/** The edges that centre the scope on a frequency, or null for no frequency. */
export function centredEdges(hz: number): [number, number] | null {
  return hz > 0 ? [hz - HALF_SPAN_HZ, hz + HALF_SPAN_HZ] : null;
}

/** Where the frequency marker goes: a fraction of the width, or an arrow at an edge. */
export type Marker = { at: number } | { arrow: "left" | "right" } | null;

export function markerFor(hz: number, low: number, high: number, fixed: boolean): Marker {
  if (!fixed) return { at: 0.5 };
  if (!(hz > 0) || !(high > low)) return null;
  if (hz < low) return { arrow: "left" };
  if (hz > high) return { arrow: "right" };
  return { at: (hz - low) / (high - low) };
}

const mhz = (hz: number) => (hz / 1e6).toFixed(3);

/** The labels at the left, middle and right under the spectrum. */
export function edgeLabels(hz: number, low: number, high: number, fixed: boolean): [string, string, string] {
  if (!(high > low)) return ["", hz > 0 ? mhz(hz) : "", ""];
  if (fixed) return [mhz(low), mhz((low + high) / 2), mhz(high)];
  const inside = hz >= low && hz <= high;
  return [inside ? mhz(low) : "", hz > 0 ? mhz(hz) : "", inside ? mhz(high) : ""];
}

/** The frequency under a point of the spectrum, rounded to 100 Hz. */
export function freqAt(x: number, width: number, low: number, high: number): number | null {
  if (!(high > low) || !(width > 0)) return null;
  const f = low + (Math.min(width, Math.max(0, x)) / width) * (high - low);
  return Math.round(f / 100) * 100;
}

/**
 * Draws sweeps on the spectrum and waterfall canvases and keeps what one
 * sweep hands to the next: the scale and the peak hold.
 */
export class ScopePainter {
  private scale = MIN_SCALE;
  private peaks: number[] = [];
  private row: ImageData | null = null;

  constructor(
    private readonly spectrum: CanvasRenderingContext2D,
    private readonly waterfall: CanvasRenderingContext2D,
  ) {
    // The waterfall starts as the colour of silence, not as the page behind it.
    const [r, g, b] = COLOUR_STOPS[0][1];
    waterfall.fillStyle = `rgb(${r}, ${g}, ${b})`;
    waterfall.fillRect(0, 0, waterfall.canvas.width, waterfall.canvas.height);
  }

  draw(amp: readonly number[], marker: Marker): void {
    this.scale = nextScale(amp, this.scale);
    this.peaks = holdPeaks(this.peaks, amp);
    this.drawSpectrum(amp, marker);
    this.drawWaterfallLine(amp);
  }

  private drawSpectrum(amp: readonly number[], marker: Marker): void {
    const c = this.spectrum;
    const w = c.canvas.width;
    const h = c.canvas.height;
    const n = amp.length;
    const x = (i: number) => (n > 1 ? (i * w) / (n - 1) : 0);
    const y = (a: number) => h - Math.min(1, Math.max(0, a / this.scale)) * (h - 2);
    c.fillStyle = "rgb(8, 12, 28)";
    c.fillRect(0, 0, w, h);
    c.beginPath();
    c.moveTo(0, h);
    for (let i = 0; i < n; i++) c.lineTo(x(i), y(amp[i]));
    c.lineTo(w, h);
    c.closePath();
    c.fillStyle = "rgba(0, 150, 190, 0.55)";
    c.fill();
    c.strokeStyle = "rgb(0, 200, 230)";
    c.lineWidth = 1;
    c.stroke();
    c.beginPath();
    for (let i = 0; i < n; i++) (i === 0 ? c.moveTo : c.lineTo).call(c, x(i), y(this.peaks[i]));
    c.strokeStyle = "rgb(240, 210, 70)";
    c.stroke();
    this.drawMarker(marker, w, h);
  }

  private drawMarker(marker: Marker, w: number, h: number): void {
    if (!marker) return;
    const c = this.spectrum;
    c.fillStyle = c.strokeStyle = "rgb(244, 63, 60)";
    if ("at" in marker) {
      const mx = Math.round(marker.at * w) + 0.5;
      c.beginPath();
      c.moveTo(mx, 0);
      c.lineTo(mx, h);
      c.stroke();
      return;
    }
    const left = marker.arrow === "left";
    const tip = left ? 2 : w - 2;
    const back = left ? 12 : w - 12;
    c.beginPath();
    c.moveTo(tip, 10);
    c.lineTo(back, 4);
    c.lineTo(back, 16);
    c.closePath();
    c.fill();
  }

  private drawWaterfallLine(amp: readonly number[]): void {
    const c = this.waterfall;
    const w = c.canvas.width;
    const h = c.canvas.height;
    // One pixel down: the oldest line falls off the bottom.
    c.drawImage(c.canvas, 0, 0, w, h - 1, 0, 1, w, h - 1);
    if (!this.row || this.row.width !== w) this.row = c.createImageData(w, 1);
    const data = this.row.data;
    const n = amp.length;
    for (let px = 0; px < w; px++) {
      const i = n > 1 ? Math.round((px * (n - 1)) / Math.max(1, w - 1)) : 0;
      const level = Math.pow(Math.min(1, Math.max(0, (amp[i] ?? 0) / this.scale)), GAMMA);
      const [r, g, b] = colourAt(level);
      data[px * 4] = r;
      data[px * 4 + 1] = g;
      data[px * 4 + 2] = b;
      data[px * 4 + 3] = 255;
    }
    c.putImageData(this.row, 0, 0);
  }
}
