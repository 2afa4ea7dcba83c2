// The records the log views exchange with the core, as JSON.

/**
 * One contact. Members follow the store's JSON names; a member that is not
 * set is absent (times are always there, the unset end time as the zero
 * instant).
 */
export type QSO = {
  id: number;
  callsign: string;
  qso_date: string;
  band: string;
  mode: string;
  created_at?: string;
  updated_at?: string;
  extras?: Record<string, string>;
  award_refs?: string;
} & Record<string, unknown>;

export interface Condition {
  field: string;
  op: string;
  value: string;
}

/** What the log view asks the core for. */
export interface QueryFilter {
  quick_callsign: string;
  conditions: Condition[];
  match: "AND" | "OR";
  limit: number;
  offset: number;
}

export interface WorkedBeforeAnswer {
  callsign: string;
  count: number;
  first: string;
  last: string;
  entries: QSO[];
  dxcc?: number;
  dxcc_name?: string;
  dxcc_count?: number;
  mw_rank?: number;
}

export interface DuplicateGroup {
  key: string;
  qsos: QSO[];
}

/** An award definition as the grids need it. */
export interface AwardDef {
  code: string;
  name: string;
  field?: string;
  /** No fixed reference list: any reference a rule finds counts. */
  dynamic?: boolean;
}
