// The fields and operators of the QSO filter dialog, and how its conditions
// become the query the core runs.
import type { Condition } from "./types";

export type FilterKind = "text" | "number" | "date" | "adifDate";

/**
 * Every name the core filters on except my_sig and my_sig_info, plus the
 * owner callsign kept in the extras: 74 fields.
 */
export const FILTER_FIELDS: readonly string[] = [
  "callsign", "qso_date", "qso_date_off", "band", "band_rx", "mode", "submode", "freq_hz", "freq_rx_hz",
  "rst_sent", "rst_rcvd", "name", "qth", "address", "email", "grid", "country", "state", "cnty", "dxcc",
  "cont", "cqz", "ituz", "iota", "sota_ref", "pota_ref", "wwff_ref", "rig", "ant", "qsl_sent", "qsl_rcvd",
  "qsl_via", "lotw_sent", "lotw_rcvd", "eqsl_sent", "eqsl_rcvd", "qrzcom_qso_upload_status",
  "qrzcom_qso_download_status", "clublog_qso_upload_status", "hrdlog_qso_upload_status", "qsl_sent_date",
  "qsl_rcvd_date", "lotw_sent_date", "lotw_rcvd_date", "eqsl_sent_date", "eqsl_rcvd_date",
  "qrzcom_qso_upload_date", "qrzcom_qso_download_date", "clublog_qso_upload_date", "hrdlog_qso_upload_date",
  "contest_id", "srx", "stx", "prop_mode", "sat_name", "station_callsign", "operator", "my_grid",
  "my_country", "my_state", "my_cnty", "my_iota", "my_sota_ref", "my_pota_ref", "my_wwff_ref", "my_street",
  "my_city", "my_postal_code", "my_rig", "my_antenna", "tx_pwr", "comment", "notes", "owner_callsign",
];

const NUMBER_FIELDS = new Set(["freq_hz", "freq_rx_hz", "dxcc", "cqz", "ituz", "srx", "stx", "tx_pwr"]);
const DATE_FIELDS = new Set(["qso_date", "qso_date_off"]);

export function filterKind(field: string): FilterKind {
  if (DATE_FIELDS.has(field)) return "date";
  if (field.endsWith("_date")) return "adifDate";
  if (NUMBER_FIELDS.has(field)) return "number";
  return "text";
}

export const TEXT_OPS = ["contains", "startswith", "endswith", "eq", "ne", "empty", "notempty"] as const;
export const ORDERED_OPS = ["eq", "ne", "gt", "lt", "ge", "le", "empty", "notempty"] as const;

export function operatorsFor(field: string): readonly string[] {
  return filterKind(field) === "text" ? TEXT_OPS : ORDERED_OPS;
}

/** The two tests that take no value. */
export function takesValue(op: string): boolean {
  return op !== "empty" && op !== "notempty";
}

/** A new field keeps the operator when it offers it, else takes its first. */
export function operatorAfterFieldChange(newField: string, op: string): string {
  const ops = operatorsFor(newField);
  return ops.includes(op) ? op : ops[0];
}

/** The condition "Add condition" appends. */
export function newCondition(): Condition {
  return { field: "callsign", op: "contains", value: "" };
}

/**
 * The conditions as the core receives them: only those with a field and an
 * operator; an ADIF date picked as 2024-05-01 goes as 20240501.
 */
export function wireConditions(conditions: readonly Condition[]): Condition[] {
  return conditions
    .filter((c) => c.field && c.op)
    .map((c) => ({
      field: c.field,
      op: c.op,
      value: !takesValue(c.op) ? "" : filterKind(c.field) === "adifDate" ? c.value.replaceAll("-", "") : c.value,
    }));
}

/** An eight-digit ADIF date as the date picker's year-month-day. */
export function pickerDate(value: string): string {
  const m = /^(\d{4})(\d{2})(\d{2})$/.exec(value);
  return m ? `${m[1]}-${m[2]}-${m[3]}` : value;
}

export interface SavedFilter {
  conditions: Condition[];
  match: "AND" | "OR";
}

export const PRESETS_KEY = "sorvak.filterPresets";

/** The stored presets; anything unreadable counts as none. */
export function parsePresets(text: string | null): Record<string, SavedFilter> {
  if (!text) return {};
  try {
    const v: unknown = JSON.parse(text);
    if (!v || typeof v !== "object" || Array.isArray(v)) return {};
    const out: Record<string, SavedFilter> = {};
    for (const [name, f] of Object.entries(v as Record<string, unknown>)) {
      if (!f || typeof f !== "object") continue;
      const conds = (f as { conditions?: unknown }).conditions;
      const conditions = Array.isArray(conds)
        ? conds
            .filter((c): c is Record<string, unknown> => !!c && typeof c === "object")
            .map((c) => ({ field: String(c.field ?? ""), op: String(c.op ?? ""), value: String(c.value ?? "") }))
        : [];
      out[name] = { conditions, match: (f as { match?: unknown }).match === "OR" ? "OR" : "AND" };
    }
    return out;
  } catch {
    return {};
  }
}
