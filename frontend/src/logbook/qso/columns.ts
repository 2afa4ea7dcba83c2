// The columns of the log grids: 103 in ten groups, plus one per award
// definition. Each shows the contact's member of the same name unless it is
// one of the computed columns (distance, card and recording sent).

export type ColumnKind = "text" | "datetime" | "adifDate" | "freq" | "number" | "computed";

export interface ColumnSpec {
  id: string;
  group: ColumnGroup;
  kind: ColumnKind;
}

export const COLUMN_GROUPS = [
  "qso",
  "contacted",
  "qsl",
  "lotw",
  "eqsl",
  "uploads",
  "contest",
  "propagation",
  "mystation",
  "misc",
] as const;
export type ColumnGroup = (typeof COLUMN_GROUPS)[number];

const DATETIME = new Set(["qso_date", "qso_date_off", "created_at", "updated_at"]);
const FREQ = new Set(["freq_hz", "freq_rx_hz"]);
const NUMBER = new Set([
  "tx_pwr", "dxcc", "cqz", "ituz", "age", "lat", "lon", "srx", "stx", "ant_az", "ant_el",
  "my_dxcc", "my_cq_zone", "my_itu_zone", "my_lat", "my_lon", "distance_km",
]);
const COMPUTED = new Set(["distance_km", "karvex_qsl_card_sent", "karvex_recording_sent"]);

const GROUPED: Record<ColumnGroup, string[]> = {
  qso: ["qso_date", "qso_date_off", "callsign", "band", "band_rx", "mode", "submode", "freq_hz", "freq_rx_hz", "rst_sent", "rst_rcvd", "tx_pwr"],
  contacted: [
    "name", "qth", "address", "country", "state", "cnty", "cont", "grid", "gridsquare_ext", "vucc_grids", "dxcc", "cqz",
    "ituz", "iota", "sota_ref", "pota_ref", "age", "lat", "lon", "distance_km", "email", "web",
  ],
  qsl: ["qsl_sent", "qsl_rcvd", "qsl_sent_date", "qsl_rcvd_date", "qsl_via", "qsl_msg", "qslmsg_rcvd", "karvex_qsl_card_sent", "karvex_recording_sent"],
  lotw: ["lotw_sent", "lotw_rcvd", "lotw_sent_date", "lotw_rcvd_date"],
  eqsl: ["eqsl_sent", "eqsl_rcvd", "eqsl_sent_date", "eqsl_rcvd_date"],
  uploads: [
    "clublog_qso_upload_status", "clublog_qso_upload_date", "hrdlog_qso_upload_status", "hrdlog_qso_upload_date",
    "qrzcom_qso_upload_status", "qrzcom_qso_download_status", "qrzcom_qso_upload_date", "qrzcom_qso_download_date",
  ],
  contest: ["contest_id", "srx", "stx", "srx_string", "stx_string", "check", "precedence", "arrl_sect"],
  propagation: ["prop_mode", "sat_name", "sat_mode", "ant_az", "ant_el", "ant_path"],
  mystation: [
    "station_callsign", "operator", "my_grid", "my_country", "my_state", "my_cnty", "my_iota", "my_sota_ref", "my_pota_ref",
    "my_dxcc", "my_cq_zone", "my_itu_zone", "my_lat", "my_lon", "my_street", "my_city", "my_postal_code", "my_rig",
    "my_antenna", "my_name", "my_wwff_ref", "my_sig", "my_sig_info", "my_arrl_sect", "my_darc_dok", "my_vucc_grids",
  ],
  misc: ["comment", "notes", "created_at", "updated_at"],
};

function kindOf(id: string): ColumnKind {
  if (COMPUTED.has(id) && id !== "distance_km") return "computed";
  if (DATETIME.has(id)) return "datetime";
  if (FREQ.has(id)) return "freq";
  if (NUMBER.has(id)) return "number";
  if (id.endsWith("_date")) return "adifDate";
  return "text";
}

export const COLUMNS: readonly ColumnSpec[] = COLUMN_GROUPS.flatMap((group) =>
  GROUPED[group].map((id) => ({ id, group, kind: kindOf(id) })),
);

/** The 15 columns shown until the user chooses others. */
export const DEFAULT_VISIBLE: ReadonlySet<string> = new Set([
  "qso_date", "callsign", "band", "mode", "freq_hz", "rst_sent", "rst_rcvd", "name", "qth", "country", "grid",
  "distance_km", "karvex_qsl_card_sent", "station_callsign", "comment",
]);

export function columnsOf(group: ColumnGroup): ColumnSpec[] {
  return COLUMNS.filter((c) => c.group === group);
}

/** Award columns carry this prefix, so their state can be told apart. */
export const AWARD_COL_PREFIX = "award:";

export function isAwardColumn(colId: string): boolean {
  return colId.startsWith(AWARD_COL_PREFIX);
}

export const DEFAULT_AWARD_WIDTH = 110;
