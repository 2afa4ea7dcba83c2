// What the decoder strip keeps and shows, apart from React: the decoded
// text, its words, the pitch field's value and when the decoder runs.

/** The page's switch for the decoder ("1" or "0") and its pitch field. */
export const CW_DECODER_KEY = "karvex.cwDecoder";
export const CW_PITCH_KEY = "karvex.cwPitch";

/** The strip keeps the last this many characters of decoded text. */
export const KEEP_CHARS = 200;

/** The decoder's status, as "cw:status" brings it. */
export interface DecoderStatus {
  wpm: number;
  pitch: number;
  level: number;
  active: boolean;
}

export const IDLE_STATUS: DecoderStatus = { wpm: 0, pitch: 0, level: 0, active: false };

/** appendText adds one "cw:text" payload and keeps the last KEEP_CHARS characters. */
export function appendText(text: string, piece: unknown): string {
  if (typeof piece !== "string" || piece === "") return text;
  const all = text + piece;
  const chars = Array.from(all);
  return chars.length <= KEEP_CHARS ? all : chars.slice(chars.length - KEEP_CHARS).join("");
}

/** wordsOf splits the decoded text at blanks. */
export function wordsOf(text: string): string[] {
  return text.split(" ").filter((w) => w !== "");
}

/** pitchArg: the field as a whole number of Hz, 0 (automatic) when it is none. */
export function pitchArg(field: string): number {
  const n = Number(field.trim());
  if (field.trim() === "" || !Number.isFinite(n)) return 0;
  return Math.trunc(n);
}

/** The decoder runs while it is switched on and the entry's mode is CW. */
export function shouldRun(on: boolean, mode: string): boolean {
  return on && mode === "CW";
}

/** A status number as shown: a dash for 0. */
export function shown(n: number): string {
  return n === 0 ? "–" : String(n);
}

/** The level bar's width in percent, 0 to 100. */
export function levelPercent(level: number): number {
  if (!Number.isFinite(level) || level <= 0) return 0;
  return Math.min(100, level * 100);
}

/** readStatus takes a "cw:status" payload, with anything missing as idle. */
export function readStatus(payload: unknown): DecoderStatus {
  const p = (payload ?? {}) as Partial<Record<keyof DecoderStatus, unknown>>;
  const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
  return { wpm: num(p.wpm), pitch: num(p.pitch), level: num(p.level), active: p.active === true };
}
