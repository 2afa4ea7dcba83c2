// Parks on the Air on the page: the access token of the hunter log (a part
// of the Preferences) and the answer of the hunter-log sync.
import type { SettingsPart } from "../../core/settings/parts";

/** The token field; the core never sends the stored token back. */
export interface POTATokenDraft {
  token: string;
  /** With an empty field: remove the stored token rather than keep it. */
  clear?: boolean;
}

export const potaTokenPart: SettingsPart<POTATokenDraft> = {
  key: "pota-token",
  ops: ["GetPOTAToken", "SavePOTAToken"],
  load: async (call) => ({ token: String((await call("GetPOTAToken")) ?? "") }),
  // An empty field keeps the stored token, unless its Clear was pressed.
  save: (call, d) => call("SavePOTAToken", d.token.trim(), d.clear === true).then(() => {}),
};

/** `POTAUnmatched` of the core. */
export interface POTAUnmatched {
  activator: string;
  date: string;
  band: string;
  reference: string;
  reason: string;
  qso_id: number;
}

/** `POTASyncResult` of the core. */
export interface POTASyncResult {
  fetched: number;
  updated: number;
  already_tagged: number;
  added: number;
  unmatched: number;
  unmatched_list: POTAUnmatched[] | null;
  skipped_other_call: number;
  my_call: string;
}

/** The counts the summary lines name; a member the core left out counts as 0. */
export function syncSummary(r: POTASyncResult): {
  updated: number;
  added: number;
  already: number;
  unmatched: number;
  fetched: number;
  skipped: number;
} {
  const n = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
  return {
    updated: n(r.updated),
    added: n(r.added),
    already: n(r.already_tagged),
    unmatched: n(r.unmatched),
    fetched: n(r.fetched),
    skipped: n(r.skipped_other_call),
  };
}
