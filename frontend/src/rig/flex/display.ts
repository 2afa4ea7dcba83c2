// How the FlexRadio console shows what the radio and the station's
// accessories report: the meters the radio streams (picked by name, read in
// dBm, S units or watts), the filter presets and the passband they ask for,
// the split line, the RIT and XIT offsets, the tuner status words and the
// limits of every bar. Pure functions, so each rule is checked without a
// radio.
import { rstFromS, type SReading } from "../cat/display";

/** `FlexMeter` of the core. */
export interface FlexMeter {
  id: number;
  src?: string;
  name?: string;
  unit?: string;
  slice: number;
  value: number;
  lo: number;
  hi: number;
}

/** `FlexSliceInfo` of the core. */
export interface FlexSlice {
  index: number;
  letter: string;
  freq_hz: number;
  mode?: string;
  band?: string;
  active: boolean;
  tx: boolean;
}

export type Tone = "ok" | "warn" | "bad";

const upper = (s: string | undefined) => (s ?? "").toUpperCase();
const finite = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);

/** The radio's own meters: those of an amplifier (source holding "AMP") are the amplifier card's. */
export function radioMeters(meters: readonly FlexMeter[]): FlexMeter[] {
  return meters.filter((m) => !upper(m.src).includes("AMP"));
}

/** The meters of the linked amplifier, without its RL and DRV readings. */
export function ampMeters(meters: readonly FlexMeter[]): FlexMeter[] {
  return meters.filter((m) => upper(m.src).includes("AMP") && !["RL", "DRV"].includes(upper(m.name)));
}

const named = (meters: readonly FlexMeter[], test: (name: string) => boolean) => meters.filter((m) => test(upper(m.name)));

/**
 * The receive level meter: among those named with "LEVEL" (else "SIGNAL"),
 * the active slice's one from a slice source, else the first.
 */
export function sMeterOf(meters: readonly FlexMeter[], activeSlice: number | undefined): FlexMeter | undefined {
  const own = radioMeters(meters);
  let pool = named(own, (n) => n.includes("LEVEL"));
  if (pool.length === 0) pool = named(own, (n) => n.includes("SIGNAL"));
  return pool.find((m) => m.slice === activeSlice && upper(m.src).includes("SLC")) ?? pool[0];
}

/** The radio meter with exactly this name (in capitals). */
export function meterNamed(meters: readonly FlexMeter[], name: string): FlexMeter | undefined {
  return radioMeters(meters).find((m) => upper(m.name) === name);
}

/** S units of a level in dBm: S9 is −73 dBm, 6 dB a unit. */
export function sUnits(dbm: number): number {
  return (finite(dbm) + 127) / 6;
}

/** "S9+10", "S9", "S3". */
export function sMeterText(dbm: number): string {
  const s = sUnits(dbm);
  if (s >= 9) {
    const n = Math.round(finite(dbm) + 73);
    return n > 0 ? `S9+${n}` : "S9";
  }
  return `S${Math.max(0, Math.round(s))}`;
}

/** The S-meter bar's colour: green below S9, amber up to S9+20, red beyond. */
export function sMeterTone(dbm: number): Tone {
  const s = sUnits(dbm);
  if (s < 9) return "ok";
  return s < 12.33 ? "warn" : "bad";
}

/** The report a click on the S-meter gives in a mode: "599", "579", "59+15", "55". */
export function reportOf(dbm: number, mode: string | undefined): string {
  const over = finite(dbm) + 73;
  const reading: SReading = { s: Math.round(sUnits(dbm)), over: over > 0 ? over : 0 };
  return rstFromS(reading, mode ?? "");
}

/** Watts from a power in dBm. */
export function dbmToWatts(dbm: number): number {
  return 10 ** ((finite(dbm) - 30) / 10);
}

/** A power meter's value in watts: dBm converted, anything else taken as watts. */
export function meterWatts(m: Pick<FlexMeter, "unit" | "value">): number {
  return upper(m.unit) === "DBM" ? dbmToWatts(m.value) : finite(m.value);
}

/** Whether a mode is a voice mode: SSB, USB, LSB, AM, FM, DFM or NFM as a word. */
export function isPhoneMode(mode: string | undefined): boolean {
  return /\b(SSB|USB|LSB|AM|FM|DFM|NFM)\b/.test(upper(mode));
}

/** The supply voltage meter: named with "13.8", else with "VOLT". */
export function supplyMeter(meters: readonly FlexMeter[]): FlexMeter | undefined {
  const own = radioMeters(meters);
  return named(own, (n) => n.includes("13.8"))[0] ?? named(own, (n) => n.includes("VOLT"))[0];
}

/** The PA temperature meter. */
export function paTempMeter(meters: readonly FlexMeter[]): FlexMeter | undefined {
  return named(radioMeters(meters), (n) => n.includes("PATEMP") || n.includes("PA TEMP"))[0];
}

/** The PA temperature's colour: amber from 55 °C, red from 70 °C. */
export function paTempTone(c: number): Tone {
  if (c >= 70) return "bad";
  return c >= 55 ? "warn" : "ok";
}

/** How far a value fills a bar from `lo` to `hi`, 0 to 100. */
export function barPercent(value: number, lo: number, hi: number): number {
  if (!(hi > lo)) return 0;
  return Math.min(100, Math.max(0, ((finite(value) - lo) / (hi - lo)) * 100));
}

/** A colour by how far a bar is filled: amber from `warn` %, red from `bad` %. */
export function toneAt(percent: number, warn: number, bad: number): Tone {
  if (percent >= bad) return "bad";
  return percent >= warn ? "warn" : "ok";
}

/** One bar of the meters card. */
export interface Bar {
  key: string;
  label: string;
  /** The meter whose peak the bar shows. */
  meterId: number;
  lo: number;
  hi: number;
  /** The value in the bar's own unit. */
  value: (raw: number) => number;
  text: (raw: number) => string;
  tone: (raw: number) => Tone;
}

/** The bars of the meters card, up to five, for the radio's meters in a mode. */
export function meterBars(meters: readonly FlexMeter[], mode: string | undefined, activeSlice: number | undefined): Bar[] {
  const out: Bar[] = [];
  const level = sMeterOf(meters, activeSlice);
  if (level) {
    out.push({
      key: "s",
      label: "S-METER",
      meterId: level.id,
      lo: 0,
      hi: 19,
      value: sUnits,
      text: (dbm) => `${sMeterText(dbm)} | ${Math.round(finite(dbm))}`,
      tone: sMeterTone,
    });
  }
  const fwd = meterNamed(meters, "FWDPWR");
  if (fwd) {
    const watts = (v: number) => meterWatts({ unit: fwd.unit, value: v });
    out.push({ key: "pwr", label: "PWR", meterId: fwd.id, lo: 0, hi: 120, value: watts, text: (v) => `${Math.round(watts(v))} W`, tone: () => "ok" });
  }
  const swr = meterNamed(meters, "SWR");
  if (swr) {
    out.push({ key: "swr", label: "SWR", meterId: swr.id, lo: 1, hi: 3, value: finite, text: (v) => finite(v).toFixed(1), tone: (v) => toneAt(barPercent(v, 1, 3), 50, 75) });
  }
  if (isPhoneMode(mode)) {
    const mic = named(radioMeters(meters), (n) => n.includes("MIC"))[0];
    if (mic) {
      const unit = mic.unit || "dB";
      out.push({
        key: "mic",
        label: "MIC",
        meterId: mic.id,
        lo: -40,
        hi: 0,
        value: finite,
        text: (v) => `${Math.round(finite(v))} ${unit}`,
        tone: (v) => toneAt(barPercent(v, -40, 0), 70, 80),
      });
    }
    const comp = meterNamed(meters, "COMPPEAK") ?? meterNamed(meters, "COMP");
    if (comp) out.push({ key: "comp", label: "COMP", meterId: comp.id, lo: 0, hi: 25, value: finite, text: (v) => finite(v).toFixed(1), tone: () => "ok" });
  }
  return out;
}

/** An amplifier meter's bar range and value: power in watts, currents from 0 to at least 25. */
export function ampMeterBar(m: FlexMeter): { lo: number; hi: number; value: (raw: number) => number; unit: string } {
  const unit = upper(m.unit);
  const name = upper(m.name);
  if (unit === "DBM" || unit === "WATTS" || unit === "W") return { lo: 0, hi: 2000, value: (v) => meterWatts({ unit: m.unit, value: v }), unit: "W" };
  if (unit === "AMPS" || unit === "A" || name.includes("CURR") || name === "ID") return { lo: 0, hi: Math.max(25, finite(m.hi)), value: finite, unit: "A" };
  if (unit.startsWith("DEG") || name.includes("TEMP")) return { lo: Math.min(0, finite(m.lo)), hi: finite(m.hi) > 0 ? finite(m.hi) : 100, value: finite, unit: "°C" };
  if (unit.startsWith("VOLT") || unit === "V" || name.includes("VOLT")) return { lo: finite(m.lo), hi: finite(m.hi) > finite(m.lo) ? finite(m.hi) : 60, value: finite, unit: "V" };
  return { lo: finite(m.lo), hi: finite(m.hi) > finite(m.lo) ? finite(m.hi) : 100, value: finite, unit: m.unit ?? "" };
}

/** A frequency in MHz with three decimals ("14.076"), rounded on whole kilohertz (14.0735 MHz has no exact binary form). */
export function mhz3(hz: number): string {
  return (Math.round(finite(hz) / 1000) / 1000).toFixed(3);
}

/** The split line: "TX 14.076 (+2.0 kHz)", without the offset while the receive frequency is unknown. */
export function splitText(txHz: number, rxHz: number): string {
  let text = `TX ${mhz3(txHz)}`;
  if (rxHz > 0) {
    const khz = (txHz - rxHz) / 1000;
    text += ` (${khz < 0 ? "-" : "+"}${Math.abs(khz).toFixed(1)} kHz)`;
  }
  return text;
}

/** The largest RIT or XIT offset the radio takes, either way. */
export const MAX_OFFSET_HZ = 99_999;

/** An offset kept within ±99999 Hz, in whole hertz. */
export function clampOffset(hz: number): number {
  if (!Number.isFinite(hz)) return 0;
  return Math.min(MAX_OFFSET_HZ, Math.max(-MAX_OFFSET_HZ, Math.round(hz)));
}

/** "+120 Hz", "-40 Hz", "0 Hz". */
export function offsetText(hz: number): string {
  const v = clampOffset(hz);
  return `${v > 0 ? "+" : v < 0 ? "-" : ""}${Math.abs(v)} Hz`;
}

/** The step of an offset key or wheel notch: 10 Hz, 100 Hz with Ctrl or Shift. */
export function offsetStep(big: boolean): number {
  return big ? 100 : 10;
}

/** The offset change an arrow key asks for in a focused offset row (0 for other keys). */
export function arrowOffsetDelta(key: string, big: boolean): number {
  if (key === "ArrowUp" || key === "ArrowRight") return offsetStep(big);
  if (key === "ArrowDown" || key === "ArrowLeft") return -offsetStep(big);
  return 0;
}

/** The tuner status word of the radio's ATU and its colour. */
export function atuText(status: string | undefined): { key: string; text?: string; tone?: Tone } {
  switch (status ?? "") {
    case "TUNE_IN_PROGRESS":
      return { key: "flex.atu.tuning" };
    case "TUNE_SUCCESSFUL":
    case "TUNE_OK":
      return { key: "flex.atu.tuned", tone: "ok" };
    case "TUNE_FAIL":
    case "TUNE_FAIL_BYPASS":
      return { key: "flex.atu.failed", tone: "bad" };
    case "TUNE_BYPASS":
    case "TUNE_MANUAL_BYPASS":
      return { key: "flex.atu.bypassed" };
    case "TUNE_ABORTED":
      return { key: "flex.atu.aborted" };
    case "TUNE_NOT_STARTED":
    case "NONE":
    case "":
      return { key: "flex.atu.notTuned" };
    default:
      return { key: "", text: status };
  }
}

/** The CW filter widths (Hz). */
export const CW_WIDTHS = [100, 200, 300, 400, 500] as const;
/** The other modes' filter widths (Hz). */
export const SSB_WIDTHS = [1800, 2100, 2400, 2700, 3000, 4000, 6000] as const;

/**
 * The passband a CW width gives at once: centred on the current centre, or
 * on the pitch while both edges are 0, or on 600 Hz.
 */
export function cwPassband(width: number, lo: number, hi: number, pitch: number): { lo: number; hi: number } {
  const centre = lo !== 0 || hi !== 0 ? Math.round((lo + hi) / 2) : pitch > 0 ? pitch : 600;
  const half = Math.trunc(Math.max(50, width) / 2);
  return { lo: centre - half, hi: centre + half };
}

/** The edges a phone width asks for: below the carrier in LSB, above it otherwise. */
export function ssbEdges(width: number, lo: number, hi: number, mode: string | undefined): { lo: number; hi: number } {
  if (upper(mode).includes("LSB")) {
    const high = hi < 0 ? hi : -100;
    return { lo: high - width, hi: high };
  }
  const low = lo > 0 ? lo : 100;
  return { lo: low, hi: low + width };
}

/** The CW width lit for a passband: the one within 1 Hz of it. */
export function cwWidthLit(lo: number, hi: number): number | undefined {
  return CW_WIDTHS.find((w) => Math.abs(hi - lo - w) <= 1);
}

/** The phone width lit for a passband: the nearest preset, none without a positive width. */
export function ssbWidthLit(lo: number, hi: number): number | undefined {
  const width = hi - lo;
  if (!(width > 0)) return undefined;
  let best: number = SSB_WIDTHS[0];
  for (const w of SSB_WIDTHS) if (Math.abs(w - width) < Math.abs(best - width)) best = w;
  return best;
}

/** A width's label: "300" in CW, "2.4k" otherwise. */
export function widthLabel(width: number): string {
  return width >= 1000 ? `${(width / 1000).toFixed(1)}k` : String(width);
}

// ---- The station's amplifiers ----

/** The kind of an amplifier entry by its type code. */
export function ampKind(type: string | undefined): "pgxl" | "acom" | "spe" {
  const t = type ?? "";
  if (t === "" || t === "pgxl") return "pgxl";
  return t.startsWith("acom") ? "acom" : "spe";
}

/** The top of an SPE amplifier's output bar by its model. */
export function speMaxWatts(model: string | undefined): number {
  const m = upper(model);
  if (m.includes("20K") || m.includes("2K")) return 2000;
  return m.includes("15K") ? 1500 : 1300;
}

/** The top of an ACOM amplifier's output bar: its maximum power, 800 W without one. */
export function acomMaxWatts(maxW: number | undefined): number {
  return finite(maxW) > 0 ? finite(maxW) : 800;
}
