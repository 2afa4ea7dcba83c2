// The entry strip's detail tabs (Stats, Info, Awards, My, Extended, on F1
// to F5): which contact fields each one offers, what is typed in them, and
// how the typed texts join the contact the strip logs.
import { Store } from "./store";

export const DETAIL_TABS = ["stats", "info", "awards", "my", "extended"] as const;
export type DetailTab = (typeof DETAIL_TABS)[number];

type Kind = "text" | "upper" | "number";

export interface DetailField {
  key: string;
  kind: Kind;
  /** Kept for the next contact after logging (the station's own setup), or cleared with the call. */
  keep?: boolean;
  /** Chosen from a list rather than typed. */
  choices?: readonly string[];
}

// The propagation modes of ADIF that a logging operator picks.
export const PROP_MODES = ["", "AS", "AUE", "AUR", "BS", "ECH", "EME", "ES", "F2", "FAI", "GWAVE", "INTERNET", "ION", "IRL", "LOS", "MS", "RPT", "RS", "SAT", "TEP", "TR"] as const;
export const ANT_PATHS = ["", "G", "O", "S", "L"] as const;

export const DETAIL_FIELDS: Readonly<Record<Exclude<DetailTab, "stats">, readonly DetailField[]>> = {
  info: [
    { key: "state", kind: "upper" },
    { key: "cnty", kind: "text" },
    { key: "address", kind: "text" },
    { key: "email", kind: "text" },
    { key: "qsl_via", kind: "upper" },
    { key: "qsl_msg", kind: "text" },
  ],
  awards: [
    { key: "iota", kind: "upper" },
    { key: "sota_ref", kind: "upper" },
    { key: "pota_ref", kind: "upper" },
    { key: "wwff_ref", kind: "upper" },
    { key: "sig", kind: "text" },
    { key: "sig_info", kind: "text" },
  ],
  my: [
    { key: "my_iota", kind: "upper", keep: true },
    { key: "my_sota_ref", kind: "upper", keep: true },
    { key: "my_pota_ref", kind: "upper", keep: true },
    { key: "my_wwff_ref", kind: "upper", keep: true },
    { key: "my_sig", kind: "text", keep: true },
    { key: "my_sig_info", kind: "text", keep: true },
  ],
  extended: [
    { key: "prop_mode", kind: "upper", keep: true, choices: PROP_MODES },
    { key: "sat_name", kind: "upper", keep: true },
    { key: "sat_mode", kind: "upper", keep: true },
    { key: "ant_az", kind: "number", keep: true },
    { key: "ant_el", kind: "number", keep: true },
    { key: "ant_path", kind: "upper", keep: true, choices: ANT_PATHS },
    { key: "rx_pwr", kind: "number" },
    { key: "contest_id", kind: "upper", keep: true },
  ],
};

const ALL_FIELDS = Object.values(DETAIL_FIELDS).flat();

export interface DetailsState {
  /** The tab shown, or null while the details are folded away. */
  tab: DetailTab | null;
  /** What is typed, by contact field. */
  values: Record<string, string>;
  /** Bumped to put the focus into the shown tab's first field. */
  focus: number;
}

export const entryDetails = new Store<DetailsState>({ tab: null, values: {}, focus: 0 });

/** F1 to F5: shows that tab (and focuses it); the tab already shown folds away on a click, not on its key. */
export function showDetailTab(index: number, store = entryDetails): void {
  const tab = DETAIL_TABS[index];
  if (!tab) return;
  store.set({ tab, focus: store.get().focus + 1 });
}

/**
 * The typed details as contact fields: texts trimmed (and upper-cased where
 * the field is a code), numbers read with a decimal comma allowed; a field
 * left empty, or a number that is not one, is not sent.
 */
export function detailRecord(values: Readonly<Record<string, string>>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const f of ALL_FIELDS) {
    const text = (values[f.key] ?? "").trim();
    if (text === "") continue;
    if (f.kind === "number") {
      const n = Number(text.replace(",", "."));
      if (Number.isFinite(n)) out[f.key] = n;
    } else {
      out[f.key] = f.kind === "upper" ? text.toUpperCase() : text;
    }
  }
  return out;
}

/** What a number field keeps of a typed text: digits, one decimal point or comma, a leading minus. */
export function numberText(text: string): string {
  const m = /^-?\d*(?:[.,]\d*)?/.exec(text.trim());
  return m ? m[0] : "";
}

/**
 * The contact with the typed details joined: a detail typed by the operator
 * replaces what the callsign lookup found, the strip's own fields stay.
 */
export function withEntryDetails<T extends object>(rec: T, store = entryDetails): T {
  return { ...rec, ...detailRecord(store.get().values) };
}

/** After a contact is logged: the details of that contact go, the station's setup stays. */
export function detailsAfterLogging(store = entryDetails): void {
  const values: Record<string, string> = {};
  for (const f of ALL_FIELDS) if (f.keep && store.get().values[f.key]) values[f.key] = store.get().values[f.key];
  store.set({ values });
}
