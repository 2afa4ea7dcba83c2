// The program's band table as the core keeps it: which band holds a
// frequency. The strip's band follows a typed frequency with it, and the
// strip and the editor refuse a band that does not hold the frequency
// before the core would.
import { call } from "../../bridge";
import { hasOperation } from "../../operations";
import { ICOM_BAND_BUTTONS } from "../../rig/cat/display";
import { Store } from "./store";

export interface BandRow {
  band: string;
  low_hz: number;
  high_hz: number;
}

/** The table once the core gave it; empty until then (every check passes). */
export const bandTableStore = new Store<{ rows: readonly BandRow[] }>({ rows: [] });

let asked: Promise<void> | null = null;

/** Asks the core for the table once; a failed question is asked again next time. */
export function loadBandTable(ask: (op: string) => Promise<unknown> = call): Promise<void> {
  if (asked) return asked;
  if (!hasOperation("GetBandTable")) return Promise.resolve();
  asked = ask("GetBandTable").then(
    (rows) => {
      if (Array.isArray(rows)) bandTableStore.set({ rows: rows.filter(isRow) });
    },
    () => {
      asked = null;
    },
  );
  return asked;
}

function isRow(r: unknown): r is BandRow {
  if (!r || typeof r !== "object") return false;
  const o = r as Record<string, unknown>;
  return typeof o.band === "string" && typeof o.low_hz === "number" && typeof o.high_hz === "number";
}

/** The band holding `hz`, "" when none does (or without a frequency). */
export function bandOfHz(rows: readonly BandRow[], hz: number | undefined): string {
  if (!hz || hz <= 0) return "";
  return rows.find((r) => hz >= r.low_hz && hz <= r.high_hz)?.band ?? "";
}

/** Why a band may not be saved with a frequency. */
export interface BandMismatch {
  band: string;
  /** The band that holds the frequency, "" when none does. */
  holder: string;
}

/**
 * A band of the table that does not hold `hz`, or null when the pair may be
 * saved: no frequency, a band the table does not know, or a band that holds it.
 */
export function bandMismatch(rows: readonly BandRow[], band: string, hz: number | undefined): BandMismatch | null {
  if (!hz || hz <= 0) return null;
  const row = rows.find((r) => r.band.toLowerCase() === band.trim().toLowerCase());
  if (!row || (hz >= row.low_hz && hz <= row.high_hz)) return null;
  return { band: row.band, holder: bandOfHz(rows, hz) };
}

type Translate = (key: string, vars?: Record<string, string | number>) => string;

/** The words for a band that does not hold the frequency (MHz without trailing zeros). */
export function bandMismatchText(t: Translate, m: BandMismatch, hz: number): string {
  const freq = (hz / 1e6).toFixed(6).replace(/\.?0+$/, "");
  return m.holder ? t("es.bandNotFreq", { band: m.band, freq, holder: m.holder }) : t("es.bandNoFreq", { band: m.band, freq });
}

/**
 * The frequency a band chosen while the radio is connected tunes to: where
 * the radio consoles' band buttons go, else the band's lower edge.
 */
export function bandTuneHz(rows: readonly BandRow[], band: string): number | undefined {
  const name = band.trim().toLowerCase();
  const button = ICOM_BAND_BUTTONS.find(([b]) => `${b}m` === name);
  if (button) return Math.round(button[1] * 1e6);
  return rows.find((r) => r.band.toLowerCase() === name)?.low_hz;
}
