// How the radio consoles show what the radio reports: frequency digits,
// S-meter words, the RST a reading suggests, the SWR label, the band of a
// frequency and the sideband a Yaesu mode button picks. Pure functions, so
// that every rule is checked without a radio.

/** "14.074.00": MHz, kHz digits, tens of hertz; dashes when there is no frequency. */
export function freqText(hz: number | undefined): string {
  const f = Math.round(hz ?? 0);
  if (!(f > 0)) return "––.–––.––";
  const mhz = Math.floor(f / 1_000_000);
  const khz = Math.floor(f / 1000) % 1000;
  const tens = Math.floor(f / 10) % 100;
  return `${mhz}.${String(khz).padStart(3, "0")}.${String(tens).padStart(2, "0")}`;
}

/** An S-meter reading: the S unit (0-9) and the dB above S9 (0 at or below S9). */
export interface SReading {
  s: number;
  over: number;
}

/** The Icom scale: 47 is S9, every 47 above it 60 dB; below it 5.2 a unit. */
export function icomS(value: number): SReading {
  const v = Number.isFinite(value) ? value : 0;
  if (v >= 47) return { s: 9, over: Math.round(((v - 47) * 60) / 47) };
  return { s: Math.min(9, Math.max(0, Math.round(v / 5.2))), over: 0 };
}

/** The Yaesu scale: 50 is S9, 1.2 dB a step above it; below it 50 ÷ 9 a unit. */
export function yaesuS(value: number): SReading {
  const v = Number.isFinite(value) ? value : 0;
  if (v >= 50) return { s: 9, over: Math.round((v - 50) * 1.2) };
  return { s: Math.min(9, Math.max(0, Math.floor(v / (50 / 9)))), over: 0 };
}

/** "S9+17", "S9", "S5". */
export function sText(r: SReading): string {
  return r.over > 0 ? `S9+${r.over}` : `S${r.s}`;
}

// Modes whose report has a tone digit (CW and the data modes).
const TONE_MODES = /CW|RTTY|PSK|FT\d|JT|JS8|MFSK|OLIVIA|DATA|DIG/i;

/** The RST sent that a reading suggests in a mode. */
export function rstFromS(r: SReading, mode: string): string {
  const s = Math.min(9, Math.max(1, r.s));
  if (TONE_MODES.test(mode ?? "")) return r.over > 0 ? "599" : `5${s}9`;
  if (r.over > 0) return `59+${Math.ceil(r.over / 5) * 5}`;
  return `5${s}`;
}

/** The Icom SWR label: 1 + value ÷ 33.3, one decimal. */
export function icomSWR(value: number): string {
  const v = Number.isFinite(value) && value > 0 ? value : 0;
  return (1 + v / 33.3).toFixed(1);
}

/** The Yaesu SWR label: the reported ratio, one decimal, never below 1.0. */
export function yaesuSWR(swr: number | undefined): string {
  const v = Number.isFinite(swr) ? (swr as number) : 0;
  return (v < 1 ? 1 : v).toFixed(1);
}

/** Amateur bands by their name in metres, limits in MHz, both included. */
export const BAND_LIMITS: readonly [string, number, number][] = [
  ["160", 1.8, 2],
  ["80", 3.5, 4],
  ["60", 5.25, 5.45],
  ["40", 7, 7.3],
  ["30", 10.1, 10.15],
  ["20", 14, 14.35],
  ["17", 18.068, 18.168],
  ["15", 21, 21.45],
  ["12", 24.89, 24.99],
  ["10", 28, 29.7],
  ["6", 50, 54],
  ["4", 70, 70.5],
  ["2", 144, 148],
  ["70", 430, 450],
];

/** The band ("20") that holds a frequency, or "" outside every band. */
export function bandOf(hz: number | undefined): string {
  const mhz = (hz ?? 0) / 1e6;
  for (const [b, lo, hi] of BAND_LIMITS) if (mhz >= lo && mhz <= hi) return b;
  return "";
}

/** The Icom console's band buttons and the frequency each tunes to (MHz). */
export const ICOM_BAND_BUTTONS: readonly [string, number][] = [
  ["160", 1.84],
  ["80", 3.75],
  ["40", 7.1],
  ["30", 10.13],
  ["20", 14.15],
  ["17", 18.13],
  ["15", 21.25],
  ["12", 24.95],
  ["10", 28.4],
  ["6", 50.15],
];

/** The receive frequency: `freq_rx_hz` while split and known, else `freq_hz`. */
export function rxFreq(s: { split?: boolean; freq_hz?: number; freq_rx_hz?: number }): number {
  return s.split && (s.freq_rx_hz ?? 0) > 0 ? (s.freq_rx_hz as number) : (s.freq_hz ?? 0);
}

/** The attenuator steps (dB) that an Icom model offers. */
export function icomAttSteps(model: string | undefined): number[] {
  const m = model ?? "";
  if (/7610|7700|7800|7850|7851/.test(m)) return [0, 6, 12, 18];
  if (m.includes("9700")) return [0, 10];
  return [0, 20];
}

/** A RIT offset kept within what the radio takes. */
export function clampRIT(hz: number): number {
  if (!Number.isFinite(hz)) return 0;
  return Math.min(9999, Math.max(-9999, Math.round(hz)));
}

/** Whether a mode is a voice mode (Mic, COMP and VOX rows). */
export function isPhone(mode: string | undefined): boolean {
  return ["SSB", "USB", "LSB", "AM", "FM"].includes((mode ?? "").toUpperCase());
}

/** Whether the Icom mode button `button` is lit for the radio's mode. */
export function icomModeActive(button: string, mode: string | undefined): boolean {
  const m = (mode ?? "").toUpperCase();
  if (button === "SSB") return m === "SSB" || m === "USB" || m === "LSB";
  return m === button;
}

/** The sideband the frequency calls for: lower below 10 MHz, upper otherwise. */
export function sidebandFor(hz: number): "L" | "U" {
  return hz > 0 && hz < 10_000_000 ? "L" : "U";
}

/** Yaesu mode buttons and the radio mode name their sideband forms begin with. */
export const YAESU_MODES: readonly [string, string | null][] = [
  ["SSB", null],
  ["CW", "CW-"],
  ["RTTY", "RTTY-"],
  ["DIGI", "DATA-"],
  ["PSK", "DATA-"],
  ["AM", null],
  ["FM", null],
];

/**
 * The raw mode a Yaesu mode button sends. A sideband mode takes the
 * sideband of the frequency, or the other one when the button's mode is
 * the active one (a second click flips it).
 */
export function yaesuModeToSend(button: string, rawMode: string | undefined, hz: number): string {
  if (button === "SSB") return sidebandFor(hz) === "L" ? "LSB" : "USB";
  if (button === "AM" || button === "FM") return button;
  const prefix = YAESU_MODES.find(([b]) => b === button)?.[1] ?? `${button}-`;
  const raw = (rawMode ?? "").toUpperCase();
  if (raw.startsWith(prefix) && raw.length === prefix.length + 1) return prefix + (raw.endsWith("L") ? "U" : "L");
  return prefix + sidebandFor(hz);
}

/** The label of a Yaesu sideband mode button: "CW-L" from the active mode or the frequency. */
export function yaesuModeLabel(button: string, rawMode: string | undefined, hz: number): string {
  const prefix = YAESU_MODES.find(([b]) => b === button)?.[1];
  if (!prefix) return button;
  const raw = (rawMode ?? "").toUpperCase();
  const side = raw.startsWith(prefix) && raw.length === prefix.length + 1 ? raw.slice(-1) : sidebandFor(hz);
  return `${button}-${side}`;
}

/** Whether a Yaesu mode button is lit for the radio's raw mode. */
export function yaesuModeActive(button: string, rawMode: string | undefined): boolean {
  const raw = (rawMode ?? "").toUpperCase();
  if (button === "SSB") return raw === "LSB" || raw === "USB";
  if (button === "AM" || button === "FM") return raw === button;
  if (button === "PSK") return false;
  const prefix = YAESU_MODES.find(([b]) => b === button)?.[1] ?? "";
  return prefix !== "" && raw.startsWith(prefix);
}

/** How long a change made on a console wins over what the radio reports. */
export const HOLD_MS = 1200;

/**
 * The displayed state: the polled one, with the fields changed on the view
 * in place of the radio's until `HOLD_MS` after the last change.
 */
export function shownState<S extends object>(polled: S, changes: Partial<S>, lastChangeAt: number, now: number): S {
  return now - lastChangeAt < HOLD_MS ? { ...polled, ...changes } : polled;
}
