// The callsign lookup on the page: the preferences part of its settings,
// the words of a credentials test, how an answer fills the entry strip, and
// the progress of the bulk refresh of logged contacts.
import type { SettingsPart } from "../../core/settings/parts";

/**
 * `LookupSettings` of the core; the two passwords are write-only. An empty
 * password keeps the saved one unless its `_clear` flag asks for it to be
 * removed.
 */
export interface LookupSettings {
  qrz_user: string;
  qrz_password: string;
  qrz_password_clear?: boolean;
  hamqth_user: string;
  hamqth_password: string;
  hamqth_password_clear?: boolean;
  primary: string;
  failsafe: string;
  download_images: boolean;
  cache_ttl_days: number;
}

/** A lookup answer (`Result` of the core); members absent when empty. */
export interface LookupAnswer {
  callsign: string;
  name?: string;
  qth?: string;
  address?: string;
  state?: string;
  cnty?: string;
  country?: string;
  grid?: string;
  lat?: number;
  lon?: number;
  dxcc?: number;
  cqz?: number;
  ituz?: number;
  cont?: string;
  email?: string;
  qsl_via?: string;
  image_url?: string;
  source: string;
}

export const lookupPart: SettingsPart<LookupSettings> = {
  key: "lookup",
  ops: ["GetLookupSettings", "SaveLookupSettings"],
  load: (call) => call("GetLookupSettings"),
  save: (call, s) => call("SaveLookupSettings", { ...s, cache_ttl_days: Math.trunc(Number(s.cache_ttl_days) || 0) }).then(() => {}),
};

/** "OK — " the call and, in parentheses, the name, else the country, else `noName`. */
export function testOutcome(r: LookupAnswer, noName: string): string {
  const who = r.name?.trim() || r.country?.trim() || noName;
  return `OK — ${r.callsign} (${who})`;
}

/** The strip's fields that a lookup answer fills while they are empty. */
export const FILLED_FIELDS = ["name", "qth", "grid", "country"] as const;
export type FilledField = (typeof FILLED_FIELDS)[number];

/**
 * The fields of the strip after an answer: each empty field takes the
 * answer's value (the locator in upper case); what the operator typed stays.
 */
export function fillEmpty<F extends Record<FilledField, string>>(form: F, answer: LookupAnswer): F {
  const next = { ...form };
  for (const f of FILLED_FIELDS) {
    const v = answer[f];
    if (form[f].trim() === "" && typeof v === "string" && v.trim() !== "") next[f] = f === "grid" ? v.toUpperCase() : v;
  }
  return next;
}

/** What an answer put into the strip's fields, field by field. */
export type Filled = Partial<Record<FilledField, string>>;

/** The fields `fillEmpty` filled: those it changed, with the value it put there. */
export function filledBy<F extends Record<FilledField, string>>(before: F, after: F): Filled {
  const out: Filled = {};
  for (const f of FILLED_FIELDS) if (after[f] !== before[f]) out[f] = after[f];
  return out;
}

/**
 * The strip once its call changed: a field still holding what the answer for
 * the old call put there is emptied, as it describes another station; what
 * the operator typed or changed stays.
 */
export function dropFilled<F extends Record<FilledField, string>>(form: F, filled: Filled): F {
  const next = { ...form };
  for (const f of FILLED_FIELDS) if (filled[f] !== undefined && form[f] === filled[f]) next[f] = "";
  return next;
}

/**
 * The details an answer adds to the logged contact besides the visible
 * fields, each only when the answer has it.
 */
export function lookupDetails(answer: LookupAnswer | null): Record<string, unknown> {
  if (!answer) return {};
  const out: Record<string, unknown> = {};
  for (const k of ["state", "cnty", "address", "email", "qsl_via", "cont"] as const) {
    const v = answer[k];
    if (typeof v === "string" && v.trim() !== "") out[k] = v;
  }
  for (const k of ["dxcc", "cqz", "ituz"] as const) {
    const v = answer[k];
    if (typeof v === "number" && v !== 0) out[k] = v;
  }
  if ((answer.lat ?? 0) !== 0 || (answer.lon ?? 0) !== 0) {
    out.lat = answer.lat ?? 0;
    out.lon = answer.lon ?? 0;
  }
  return out;
}

/** The payload of "bulkupdate:progress". */
export interface BulkProgress {
  op: string;
  processed: number;
  total: number;
  call: string;
}

/** Shown while contacts remain; hidden once a non-zero total is reached (and for an empty run). */
export function progressShown(p: BulkProgress | null): boolean {
  return p !== null && p.total > 0 && p.processed < p.total;
}

/** The strip asks once the typed call is this long. */
export const LOOKUP_MIN_CALL = 3;
/** A pause in typing before the strip asks. */
export const LOOKUP_TYPING_PAUSE_MS = 400;
