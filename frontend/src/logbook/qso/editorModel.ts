// The QSO editor works on a draft: every field as the text its input holds.
// Saving turns the draft back into the record the core stores.
import { applyExchange, exchangeText } from "./exchange";
import { fromMinuteField, minuteField } from "./times";
import type { QSO } from "./types";

export const EDITOR_TABS = ["info", "details", "awards", "qsl", "contest", "sat", "my", "more", "adif"] as const;
export type EditorTab = (typeof EDITOR_TABS)[number];

/** Plain fields of each tab, in their order (the specially drawn ones are not listed). */
export const TAB_FIELDS: Record<EditorTab, string[]> = {
  info: ["callsign", "rst_sent", "rst_rcvd", "name", "band", "band_rx", "mode", "country", "cqz", "ituz", "dxcc", "grid", "comment", "notes"],
  details: ["cnty", "state", "cont", "qth", "address", "email", "lat", "lon", "qsl_msg", "qsl_via"],
  awards: [],
  qsl: [
    "qsl_sent", "qsl_rcvd", "qsl_sent_date", "qsl_rcvd_date",
    "lotw_sent", "lotw_rcvd", "lotw_sent_date", "lotw_rcvd_date",
    "eqsl_sent", "eqsl_rcvd", "eqsl_sent_date", "eqsl_rcvd_date",
    "qrzcom_qso_upload_status", "qrzcom_qso_download_status", "qrzcom_qso_upload_date", "qrzcom_qso_download_date",
    "clublog_qso_upload_status", "clublog_qso_upload_date", "hrdlog_qso_upload_status", "hrdlog_qso_upload_date",
  ],
  contest: ["contest_id", "check", "precedence", "arrl_sect"],
  sat: ["prop_mode", "sat_name", "sat_mode", "ant_az", "ant_el", "ant_path"],
  my: [
    "station_callsign", "operator", "my_grid", "my_gridsquare_ext", "my_country", "my_state", "my_cnty", "my_dxcc",
    "my_cq_zone", "my_itu_zone", "my_iota", "my_sota_ref", "my_pota_ref", "my_lat", "my_lon", "my_street", "my_city",
    "my_postal_code", "my_rig", "my_antenna",
  ],
  more: [
    "sig", "sig_info", "wwff_ref", "region", "rx_pwr", "distance", "a_index", "k_index", "sfi", "contacted_op", "eq_call",
    "class", "skcc", "fists", "ten_ten", "darc_dok", "qso_complete", "qso_random", "silent_key", "swl", "credit_granted",
    "credit_submitted", "my_name", "my_wwff_ref", "my_arrl_sect", "my_sig", "my_sig_info", "my_darc_dok", "my_vucc_grids",
  ],
  adif: [],
};

export const INT_FIELDS = new Set(["dxcc", "cqz", "ituz", "age", "my_dxcc", "my_cq_zone", "my_itu_zone"]);
export const FLOAT_FIELDS = new Set([
  "lat", "lon", "ant_az", "ant_el", "my_lat", "my_lon", "tx_pwr", "distance", "rx_pwr", "a_index", "k_index", "sfi",
]);

/** Trimmed and upper-cased on save. */
export const UPPER_FIELDS = [
  "callsign", "grid", "gridsquare_ext", "station_callsign", "operator", "my_grid", "my_gridsquare_ext", "my_iota",
  "my_sota_ref", "my_pota_ref",
];

const EDITED_FIELDS = [...new Set(Object.values(TAB_FIELDS).flat())];

export interface Draft {
  /** Every plain field as text. */
  fields: Record<string, string>;
  start: string;
  end: string;
  txKHz: string;
  txHz: string;
  rxKHz: string;
  rxHz: string;
  srx: string;
  stx: string;
  extras: Record<string, string>;
}

function splitFreq(hz: unknown): [string, string] {
  if (typeof hz !== "number" || !Number.isFinite(hz) || hz <= 0) return ["", ""];
  const whole = Math.round(hz);
  return [String(Math.floor(whole / 1000)), String(whole % 1000).padStart(3, "0")];
}

export function draftFromQSO(q: QSO): Draft {
  const fields: Record<string, string> = {};
  for (const f of EDITED_FIELDS) {
    const v = q[f];
    fields[f] = v === undefined || v === null ? "" : String(v);
  }
  const [txKHz, txHz] = splitFreq(q.freq_hz);
  const [rxKHz, rxHz] = splitFreq(q.freq_rx_hz);
  return {
    fields,
    start: minuteField(q.qso_date),
    end: minuteField(q.qso_date_off),
    txKHz,
    txHz,
    rxKHz,
    rxHz,
    srx: exchangeText(q.srx, q.srx_string),
    stx: exchangeText(q.stx, q.stx_string),
    extras: { ...(q.extras ?? {}) },
  };
}

function parseNumber(text: string, integer: boolean): number | undefined {
  const s = text.trim().replace(",", ".");
  if (s === "") return undefined;
  const n = Number(s);
  if (!Number.isFinite(n)) return undefined;
  return integer ? Math.trunc(n) : n;
}

function joinFreq(khz: string, hz: string): number | undefined {
  const k = parseNumber(khz, true);
  const h = parseNumber(hz, true);
  if (k === undefined && h === undefined) return undefined;
  const total = (k ?? 0) * 1000 + (h ?? 0);
  return total > 0 ? total : undefined;
}

/**
 * The record to store: the contact as read, with the draft's fields in
 * place. Start and end are the minute entered with 0 seconds (the start is
 * now when left empty; the end is absent when none is set); empty numbers
 * and an empty extras map are absent.
 */
export function qsoFromDraft(original: QSO, d: Draft, now: Date): QSO {
  const rec: Record<string, unknown> = { ...original };
  for (const f of EDITED_FIELDS) {
    const text = d.fields[f] ?? "";
    if (INT_FIELDS.has(f) || FLOAT_FIELDS.has(f)) {
      const n = parseNumber(text, INT_FIELDS.has(f));
      if (n === undefined) delete rec[f];
      else rec[f] = n;
    } else if (text === "") {
      delete rec[f];
    } else {
      rec[f] = text;
    }
  }
  for (const f of UPPER_FIELDS) {
    if (typeof rec[f] !== "string") continue;
    const v = (rec[f] as string).trim().toUpperCase();
    if (v === "") delete rec[f];
    else rec[f] = v;
  }
  rec.qso_date = fromMinuteField(d.start) ?? now.toISOString();
  const end = fromMinuteField(d.end);
  if (end) rec.qso_date_off = end;
  else delete rec.qso_date_off;
  const tx = joinFreq(d.txKHz, d.txHz);
  if (tx === undefined) delete rec.freq_hz;
  else rec.freq_hz = tx;
  const rx = joinFreq(d.rxKHz, d.rxHz);
  if (rx === undefined) delete rec.freq_rx_hz;
  else rec.freq_rx_hz = rx;
  applyExchange(rec, "srx", "srx_string", d.srx);
  applyExchange(rec, "stx", "stx_string", d.stx);
  if (Object.keys(d.extras).length > 0) rec.extras = { ...d.extras };
  else delete rec.extras;
  return rec as QSO;
}

// ---- Choices offered by the editor. ------------------------------------------

const DIGITAL_MODES = new Set(["FT8", "FT4", "JT65", "JT9", "JS8", "Q65", "MSK144", "FST4", "FST4W", "MFSK", "OLIVIA", "JT4", "WSPR"]);
const CW_LIKE_MODES = new Set(["CW", "RTTY", "PSK31", "PSK63", "PSK", "PSK125"]);

export type ReportClass = "digital" | "cw" | "phone";

export function reportClass(mode: string): ReportClass {
  const m = mode.trim().toUpperCase();
  if (DIGITAL_MODES.has(m)) return "digital";
  if (CW_LIKE_MODES.has(m)) return "cw";
  return "phone";
}

export const FALLBACK_REPORTS: Record<ReportClass, string[]> = {
  phone: ["59", "58", "57"],
  cw: ["599", "589", "579"],
  digital: ["+00", "-10", "-20"],
};

export const BUILTIN_BANDS = [
  "2190m", "630m", "560m", "160m", "80m", "60m", "40m", "30m", "20m", "17m", "15m", "12m", "10m", "8m", "6m", "5m",
  "4m", "2m", "1.25m", "70cm", "33cm", "23cm", "13cm", "9cm", "6cm", "3cm", "1.25cm", "6mm", "1mm",
];

export const BUILTIN_MODES = ["SSB", "CW", "FM", "AM", "RTTY", "PSK31", "FT8", "FT4", "JT65", "JS8", "MFSK", "OLIVIA", "DIGITALVOICE", "SSTV"];

export const PROP_MODES = [
  "AS", "AUE", "AUR", "BS", "ECH", "EME", "ES", "F2", "F2M", "FAI", "GWAVE", "INTERNET", "ION", "IRL", "LOS", "MS", "RPT",
  "RS", "SAT", "TEP", "TR",
];

/** The choices of a list, with the contact's own value added when missing. */
export function withOwn(list: readonly string[], own: string): string[] {
  return own && !list.includes(own) ? [...list, own] : [...list];
}

/** QSL statuses: empty, Yes, No, Requested, Ignore; a stored M is "Modified". */
export const QSL_STATUSES = ["", "Y", "N", "R", "I"];
