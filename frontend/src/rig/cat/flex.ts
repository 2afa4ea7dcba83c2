// The FlexRadio's page side beyond its console: the radios heard on the
// network, the per-band antenna and power tables of the Preferences, and the
// main window's following of the entry strip's band and mode.

type Call = (op: string, ...args: unknown[]) => Promise<unknown>;

/** The FlexRadio's network port when a radio announces none. */
export const FLEX_PORT = 4992;

/** One radio heard by "Detect radios". */
export interface FlexRadio {
  ip: string;
  port: number;
  model: string;
  nickname: string;
  serial: string;
  callsign: string;
}

const text = (v: unknown): string => (typeof v === "string" ? v : "");

/** The core's answer as radio records; anything without an address is dropped. */
export function radiosOf(v: unknown): FlexRadio[] {
  if (!Array.isArray(v)) return [];
  return v
    .filter((r): r is Record<string, unknown> => typeof r === "object" && r !== null && text(r.ip) !== "")
    .map((r) => ({
      ip: text(r.ip),
      port: typeof r.port === "number" && Number.isInteger(r.port) && r.port > 0 && r.port < 65536 ? r.port : FLEX_PORT,
      model: text(r.model),
      nickname: text(r.nickname),
      serial: text(r.serial),
      callsign: text(r.callsign),
    }));
}

/** A radio's line in the list: the address, " · " and the model, the nickname in parentheses (each when known). */
export function radioLine(r: FlexRadio): string {
  let line = r.ip;
  if (r.model) line += ` · ${r.model}`;
  if (r.nickname) line += ` (${r.nickname})`;
  return line;
}

// ---- The per-band tables ----

export interface FlexBandAnt {
  rx: string;
  tx: string;
}
export interface FlexBandPower {
  phone: number;
  cw: number;
  digi: number;
}
export type PowerClass = keyof FlexBandPower;
export const POWER_CLASSES: readonly PowerClass[] = ["phone", "cw", "digi"];

/** The tables' key of a band: trimmed and in upper case (20m gives 20M). */
export function bandKey(band: string): string {
  return band.trim().toUpperCase();
}

function wholePercent(v: unknown): number {
  return typeof v === "number" && Number.isFinite(v) ? Math.min(100, Math.max(0, Math.round(v))) : 0;
}

/** A stored table's entries read by `entry`; entries that are no object are left out. */
function tableOf<E>(v: unknown, entry: (e: Record<string, unknown>) => E): Record<string, E> {
  const out: Record<string, E> = {};
  if (typeof v !== "object" || v === null || Array.isArray(v)) return out;
  for (const [band, e] of Object.entries(v as Record<string, unknown>)) {
    if (typeof e === "object" && e !== null) out[band] = entry(e as Record<string, unknown>);
  }
  return out;
}

/** The stored antenna table as the page keeps it. */
export function antennasOf(v: unknown): Record<string, FlexBandAnt> {
  return tableOf(v, (e) => ({ rx: text(e.rx), tx: text(e.tx) }));
}

/** The stored power table as the page keeps it. */
export function powersOf(v: unknown): Record<string, FlexBandPower> {
  return tableOf(v, (e) => ({ phone: wholePercent(e.phone), cw: wholePercent(e.cw), digi: wholePercent(e.digi) }));
}

/** A power box's text as a percentage: empty (or no number) is 0, the rest kept within 0..100. */
export function powerOfText(t: string): number {
  const n = Number(t.trim());
  return t.trim() === "" || !Number.isFinite(n) ? 0 : wholePercent(n);
}

/** The table with one band's antenna changed. */
export function withAntenna(
  table: Record<string, FlexBandAnt>,
  band: string,
  which: keyof FlexBandAnt,
  name: string,
): Record<string, FlexBandAnt> {
  const key = bandKey(band);
  return { ...table, [key]: { ...(table[key] ?? { rx: "", tx: "" }), [which]: name } };
}

/** The table with one band's power of a class changed. */
export function withPower(
  table: Record<string, FlexBandPower>,
  band: string,
  cls: PowerClass,
  percent: number,
): Record<string, FlexBandPower> {
  const key = bandKey(band);
  return { ...table, [key]: { ...(table[key] ?? { phone: 0, cw: 0, digi: 0 }), [cls]: percent } };
}

const textList = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

/** The antenna choices the radio gives: the transmit ones fall back to the receive list. */
export function antennaChoices(state: unknown): { rx: string[]; tx: string[] } {
  const s = typeof state === "object" && state !== null ? (state as Record<string, unknown>) : {};
  const rx = textList(s.ant_list);
  const tx = textList(s.tx_ant_list);
  return { rx, tx: tx.length > 0 ? tx : rx };
}

/** The bands of the operator's list, each once by its key, in list order. */
export function tableBands(bands: readonly string[]): string[] {
  const out: string[] = [];
  for (const b of bands) {
    const key = bandKey(b);
    if (key && !out.includes(key)) out.push(key);
  }
  return out;
}

// ---- The main window's following of the band and mode ----

export interface EntryBand {
  /** The CAT backend that runs. */
  backend: string;
  band: string;
  mode: string;
  /** The operator holds the band field: its antennas are left alone. */
  bandLocked: boolean;
  /**
   * The radio is linked and reports the frequency of its slice. Until then
   * an antenna command has no slice to act on, and the band would count as
   * applied without ever reaching the radio.
   */
  ready: boolean;
}

/**
 * Applies the per-band tables while the FlexRadio runs: the antennas once
 * for each new band of the entry strip (not while the band is locked), the
 * power once for each new pair of band and mode, each from the moment the
 * radio reports its slice. Failures are dropped: the radio may be away, and
 * the operator goes on logging.
 */
export class FlexBandFollower {
  private band = "";
  private pair = "";

  constructor(private readonly call: Call) {}

  update(e: EntryBand): void {
    if (e.backend !== "flex") {
      // Another radio ran meanwhile: the FlexRadio's next band is new to it.
      this.band = "";
      this.pair = "";
      return;
    }
    // The entry strip has a band before the radio has linked: what is asked
    // now would be lost, and the same band would not be asked again.
    if (!e.ready) return;
    if (e.band && !e.bandLocked && e.band !== this.band) {
      this.band = e.band;
      this.call("FlexApplyBandAntenna", e.band).catch(() => {});
    }
    const pair = `${e.band}\u0000${e.mode}`;
    if (e.band && e.mode && pair !== this.pair) {
      this.pair = pair;
      this.call("FlexApplyBandPower", e.band, e.mode).catch(() => {});
    }
  }
}
