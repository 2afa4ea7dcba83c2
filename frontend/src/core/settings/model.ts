// What the storage sections of the Preferences hold, and how their drafts
// become the records the core stores.

/** A station profile as the core sends it (`GetActiveProfile`, `ListProfiles`). */
export interface Profile {
  id: number;
  name: string;
  callsign: string;
  operator: string;
  op_name: string;
  owner_callsign: string;
  my_grid: string;
  my_country: string;
  my_state: string;
  my_cnty: string;
  my_street: string;
  my_city: string;
  my_postal_code: string;
  my_sota_ref: string;
  my_pota_ref: string;
  my_rig: string;
  my_antenna: string;
  my_dxcc?: number;
  my_cqz?: number;
  my_ituz?: number;
  my_lat?: number;
  my_lon?: number;
  tx_pwr?: number;
  is_active: boolean;
  sort_order: number;
  [other: string]: unknown;
}

/** The fields the station is known by on the air: stored trimmed and in capitals. */
const UPPER_PROFILE_FIELDS = ["callsign", "operator", "my_grid", "my_sota_ref", "my_pota_ref"] as const;

export function normaliseProfile<P extends Partial<Profile>>(p: P): P {
  const out: Record<string, unknown> = { ...p };
  for (const f of UPPER_PROFILE_FIELDS) {
    if (typeof out[f] === "string") out[f] = (out[f] as string).trim().toUpperCase();
  }
  return out as P;
}

export interface ModePreset {
  name: string;
  default_rst_sent?: string;
  default_rst_rcvd?: string;
}

/** `GetListsSettings` / `SaveListsSettings`. */
export interface ListsSettings {
  bands: string[];
  modes: ModePreset[];
  rst_phone: string[];
  rst_cw: string[];
  rst_digital: string[];
}

/** The Lists pages edit each report list as one line of text. */
export interface ListsDraft {
  bands: string[];
  modes: ModePreset[];
  rst_phone: string;
  rst_cw: string;
  rst_digital: string;
}

export const REPORT_LISTS = ["rst_phone", "rst_cw", "rst_digital"] as const;

const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

export function listsDraft(s: Partial<ListsSettings> | null | undefined): ListsDraft {
  const modes = Array.isArray(s?.modes) ? s.modes : [];
  return {
    bands: texts(s?.bands),
    modes: modes.map((m) => ({
      name: String(m?.name ?? ""),
      default_rst_sent: String(m?.default_rst_sent ?? ""),
      default_rst_rcvd: String(m?.default_rst_rcvd ?? ""),
    })),
    rst_phone: texts(s?.rst_phone).join(" "),
    rst_cw: texts(s?.rst_cw).join(" "),
    rst_digital: texts(s?.rst_digital).join(" "),
  };
}

/** A report line split at blanks and commas. */
export function splitReports(line: string): string[] {
  return line.split(/[\s,]+/).filter((r) => r !== "");
}

/**
 * The lists as they are stored: bands trimmed and in lower case without
 * empty ones and repeats, modes named (trimmed, in capitals) with trimmed
 * reports, report lines split.
 */
export function normaliseLists(d: ListsDraft): ListsSettings {
  const bands: string[] = [];
  for (const b of d.bands) {
    const band = b.trim().toLowerCase();
    if (band && !bands.includes(band)) bands.push(band);
  }
  const modes: ModePreset[] = [];
  for (const m of d.modes) {
    const name = m.name.trim().toUpperCase();
    if (!name) continue;
    const preset: ModePreset = { name };
    const sent = (m.default_rst_sent ?? "").trim();
    const rcvd = (m.default_rst_rcvd ?? "").trim();
    if (sent) preset.default_rst_sent = sent;
    if (rcvd) preset.default_rst_rcvd = rcvd;
    modes.push(preset);
  }
  return {
    bands,
    modes,
    rst_phone: splitReports(d.rst_phone),
    rst_cw: splitReports(d.rst_cw),
    rst_digital: splitReports(d.rst_digital),
  };
}

/** `ComputeStationInfo`: what the country file and the locator say of the own station. */
export interface StationInfo {
  country: string;
  dxcc: number;
  cqz: number;
  ituz: number;
  lat: number;
  lon: number;
}

const INFO_FIELDS: [keyof StationInfo, keyof Profile][] = [
  ["country", "my_country"],
  ["dxcc", "my_dxcc"],
  ["cqz", "my_cqz"],
  ["ituz", "my_ituz"],
  ["lat", "my_lat"],
  ["lon", "my_lon"],
];

/**
 * The profile with what the answer has (a country that is not empty, a
 * number that is not 0). The first answer after the section opens on a
 * profile only fills fields that are empty or 0, so that what the user set
 * by hand survives opening the dialog; later answers follow the callsign
 * and locator as they are typed, replacing what the fields hold.
 */
export function withStationInfo<P extends Partial<Profile>>(p: P, info: StationInfo, first: boolean): P {
  const out: Record<string, unknown> = { ...p };
  for (const [from, to] of INFO_FIELDS) {
    const v = info[from];
    if (v === "" || v === 0 || v === undefined || v === null) continue;
    const held = out[to];
    const empty = held === undefined || held === null || held === "" || held === 0;
    if (!first || empty) out[to] = v;
  }
  return out as P;
}
