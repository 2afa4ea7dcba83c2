// The fields the bulk-edit dialog offers, and the value each one sends.

export type BulkKind = "status" | "date" | "text" | "freq";

export const BULK_GROUPS: { id: string; fields: string[] }[] = [
  {
    id: "qsl",
    fields: [
      "qsl_sent", "qsl_rcvd", "qsl_sent_date", "qsl_rcvd_date", "lotw_sent", "lotw_rcvd", "lotw_sent_date", "lotw_rcvd_date",
      "eqsl_sent", "eqsl_rcvd", "eqsl_sent_date", "eqsl_rcvd_date", "qrz_sent", "qrz_rcvd", "qrz_sent_date", "qrz_rcvd_date",
      "clublog_sent", "clublog_sent_date", "hrdlog_sent", "hrdlog_sent_date", "qsl_via",
    ],
  },
  {
    id: "mystation",
    fields: [
      "station_callsign", "operator", "owner_callsign", "my_grid", "my_country", "my_state", "my_cnty", "my_iota",
      "my_sota_ref", "my_pota_ref", "my_wwff_ref", "my_street", "my_city", "my_postal_code", "my_rig", "my_antenna",
      "my_sig", "my_sig_info", "my_name", "my_arrl_sect", "my_darc_dok", "my_vucc_grids",
    ],
  },
  { id: "contest", fields: ["contest_id", "srx_string", "stx_string", "arrl_sect", "precedence", "class"] },
  { id: "propagation", fields: ["prop_mode", "sat_name", "sat_mode"] },
  { id: "contacted", fields: ["grid", "state", "cnty", "pota_ref", "sota_ref", "wwff_ref", "iota", "sig", "sig_info"] },
  { id: "misc", fields: ["freq", "comment", "notes", "rig", "ant"] },
];

export const BULK_FIELDS: readonly string[] = BULK_GROUPS.flatMap((g) => g.fields);

const UPPER = new Set([
  "station_callsign", "operator", "owner_callsign", "my_grid", "my_state", "my_iota", "my_sota_ref", "my_pota_ref",
  "my_wwff_ref", "my_arrl_sect", "my_darc_dok", "my_vucc_grids", "contest_id", "arrl_sect", "precedence", "class",
  "prop_mode", "sat_name", "sat_mode", "grid", "state", "pota_ref", "sota_ref", "wwff_ref", "iota",
]);

export function bulkKind(field: string): BulkKind {
  if (field === "freq") return "freq";
  if (field.endsWith("_date")) return "date";
  if (field.endsWith("_sent") || field.endsWith("_rcvd")) return "status";
  return "text";
}

/** Whether the field is upper-cased as it is typed. */
export function bulkUpper(field: string): boolean {
  return UPPER.has(field);
}

/** The value sent: trimmed; a picked date as eight digits. */
export function bulkValue(field: string, typed: string): string {
  const v = typed.trim();
  return bulkKind(field) === "date" ? v.replaceAll("-", "") : v;
}

/** The dialog opens on the paper QSL sent status set to Requested. */
export const BULK_START = { field: "qsl_sent", value: "R" };

/** The label key of a bulk field: the same table as the columns. */
export function bulkLabelKey(field: string): string {
  return `field.${field}`;
}
