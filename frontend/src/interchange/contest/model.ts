// The contest view's settings and the rules that turn them into the
// questions asked of the core: which exchange a contest uses, the kind the
// scoreboard counts multipliers by, and the Cabrillo export's notice.

export const CONTEST_KEY = "karvex.contest";

/** One row of `ListContests`. */
export interface ContestDef {
  code: string;
  name: string;
  exchange: string;
}

/** The fixed-exchange kinds the user can pick. */
export const FIXED_KINDS = ["CQ Zone", "ITU Zone", "State/Prov", "Département", "Grid", "Name", "Age", "Section", "Custom"] as const;
export type FixedKind = (typeof FIXED_KINDS)[number];

export interface ContestSettings {
  code: string;
  exchangeMode: "serial" | "fixed";
  /** The next serial number to send. */
  serial: number;
  fixedKind: FixedKind;
  /** The user's own fixed exchange. */
  fixedText: string;
  /** Start and end in UTC ("YYYY-MM-DDTHH:MM"), or empty. */
  start: string;
  end: string;
  active: boolean;
}

export const DEFAULT_SETTINGS: ContestSettings = {
  code: "",
  exchangeMode: "serial",
  serial: 1,
  fixedKind: "CQ Zone",
  fixedText: "",
  start: "",
  end: "",
  active: false,
};

/** Settings as stored; anything unreadable falls back to the defaults. */
export function parseSettings(text: string | null): ContestSettings {
  if (!text) return { ...DEFAULT_SETTINGS };
  try {
    const raw: unknown = JSON.parse(text);
    if (!raw || typeof raw !== "object") return { ...DEFAULT_SETTINGS };
    const r = raw as Partial<Record<keyof ContestSettings, unknown>>;
    const str = (v: unknown, d: string) => (typeof v === "string" ? v : d);
    const serial = typeof r.serial === "number" && Number.isInteger(r.serial) && r.serial > 0 ? r.serial : 1;
    return {
      code: str(r.code, ""),
      exchangeMode: r.exchangeMode === "fixed" ? "fixed" : "serial",
      serial,
      fixedKind: FIXED_KINDS.includes(r.fixedKind as FixedKind) ? (r.fixedKind as FixedKind) : "CQ Zone",
      fixedText: str(r.fixedText, ""),
      start: str(r.start, ""),
      end: str(r.end, ""),
      active: r.active === true,
    };
  } catch {
    return { ...DEFAULT_SETTINGS };
  }
}

const KIND_OF_EXCHANGE: Record<string, FixedKind> = {
  "cq-zone": "CQ Zone",
  "itu-zone": "ITU Zone",
  state: "State/Prov",
  dept: "Département",
  grid: "Grid",
  name: "Name",
  "class-section": "Section",
};

/** Choosing a contest sets its exchange: a serial number, or a fixed exchange of its kind. */
export function chooseContest(s: ContestSettings, def: ContestDef): ContestSettings {
  if (def.exchange === "serial" || def.exchange === "rst") return { ...s, code: def.code, exchangeMode: "serial" };
  return { ...s, code: def.code, exchangeMode: "fixed", fixedKind: KIND_OF_EXCHANGE[def.exchange] ?? "Custom" };
}

const STATS_KIND: Record<FixedKind, string> = {
  "CQ Zone": "cq-zone",
  "ITU Zone": "itu-zone",
  "State/Prov": "state",
  Département: "dept",
  Grid: "grid",
  Name: "name",
  Age: "age",
  Section: "section",
  Custom: "state",
};

/** The exchange kind `ContestStats` counts multipliers by. */
export function statsKind(s: ContestSettings): string {
  return s.exchangeMode === "serial" ? "serial" : STATS_KIND[s.fixedKind];
}

/** "YYYY-MM-DDTHH:MM" in UTC as an RFC 3339 time; "" when empty or not a time. */
export function utcFieldToISO(field: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})$/.exec(field.trim());
  if (!m) return "";
  const d = new Date(Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5]));
  if (d.getUTCMonth() !== +m[2] - 1 || d.getUTCHours() !== +m[4] || d.getUTCMinutes() !== +m[5]) return "";
  return d.toISOString().replace(".000Z", "Z");
}

/** A moment as the UTC field shows it. */
export function isoToUTCField(d: Date): string {
  return d.toISOString().slice(0, 16);
}

/** Starting fills an empty start time with now. */
export function startContest(s: ContestSettings, now: Date): ContestSettings {
  return { ...s, active: true, start: utcFieldToISO(s.start) ? s.start : isoToUTCField(now) };
}

/** The notice after a Cabrillo export. */
export function cabrilloNotice(count: number, path: string, selected: boolean): string {
  return `Cabrillo: ${count}${selected ? " selected QSO" : " QSO"}${count > 1 ? "s" : ""} → ${path}`;
}

/** `ContestStats` as the core answers it. */
export interface ContestStatsResult {
  qsos: number;
  by_band: { band: string; count: number }[] | null;
  mult: number;
  mult_label: string;
  score: number;
  last_hour: number;
}
