// The online logbooks on the page: the accounts record the core exchanges
// whole (`GetExternalServices` / `SaveExternalServices`), the records the
// QSL manager receives, and the display rules of its log and report.
import type { SettingsPart } from "../../core/settings/parts";

/** One entry of the record; each service uses only some of the fields. */
export interface ServiceConfig {
  api_key: string;
  url: string;
  station_id: string;
  email: string;
  username: string;
  password: string;
  callsign: string;
  code: string;
  qth_nickname: string;
  force_station_callsign: string;
  tqsl_path: string;
  station_location: string;
  key_password: string;
  upload_flags: string[];
  write_log: boolean;
  auto_upload: boolean;
  upload_mode: string;
  // The stored secrets never come back: their fields hold what the user
  // types (empty keeps the stored one); "<field>_set" tells whether one is
  // stored and "<field>_clear" asks the save to remove it.
  api_key_set?: boolean;
  api_key_clear?: boolean;
  password_set?: boolean;
  password_clear?: boolean;
  key_password_set?: boolean;
  key_password_clear?: boolean;
  code_set?: boolean;
  code_clear?: boolean;
}

export type SecretMember = "api_key" | "password" | "key_password" | "code";

/** The secret fields of each entry, as the core hides them. */
export const SECRET_MEMBERS: Record<EntryName, readonly SecretMember[]> = {
  qrz: ["api_key"],
  clublog: ["password", "api_key"],
  lotw: ["password", "key_password"],
  hrdlog: ["code"],
  eqsl: ["password"],
  cloudlog: ["api_key"],
};

/** A secret is there for a test: typed now, or stored and not being cleared. */
export function hasSecret(entry: ServiceConfig, member: SecretMember): boolean {
  return entry[member] !== "" || (entry[`${member}_set`] === true && entry[`${member}_clear`] !== true);
}

export const ENTRY_NAMES = ["qrz", "clublog", "lotw", "hrdlog", "eqsl", "cloudlog"] as const;
export type EntryName = (typeof ENTRY_NAMES)[number];

export type ExternalServices = Record<EntryName, ServiceConfig> & { delete_remote: boolean };

export function emptyEntry(): ServiceConfig {
  return {
    api_key: "",
    url: "",
    station_id: "",
    email: "",
    username: "",
    password: "",
    callsign: "",
    code: "",
    qth_nickname: "",
    force_station_callsign: "",
    tqsl_path: "",
    station_location: "",
    key_password: "",
    upload_flags: ["N", "R"],
    write_log: false,
    auto_upload: false,
    upload_mode: "immediate",
  };
}

/** The record the section holds until the core's has been read. */
export function emptyRecord(): ExternalServices {
  const out = { delete_remote: false } as ExternalServices;
  for (const name of ENTRY_NAMES) out[name] = emptyEntry();
  return out;
}

const text = (v: unknown, fallback: string) => (typeof v === "string" ? v : fallback);

/** The core's record with every member there and of its type (a missing one takes its default). */
export function normaliseRecord(raw: unknown): ExternalServices {
  const src = (raw && typeof raw === "object" ? raw : {}) as Record<string, unknown>;
  const out = emptyRecord();
  out.delete_remote = src.delete_remote === true;
  for (const name of ENTRY_NAMES) {
    const e = (src[name] && typeof src[name] === "object" ? src[name] : {}) as Record<string, unknown>;
    const base = emptyEntry();
    const entry = { ...base } as ServiceConfig;
    for (const key of Object.keys(base) as (keyof ServiceConfig)[]) {
      const v = e[key];
      if (key === "upload_flags") entry.upload_flags = Array.isArray(v) ? v.filter((f): f is string => typeof f === "string") : base.upload_flags;
      else if (key === "write_log" || key === "auto_upload") entry[key] = v === true;
      else (entry as unknown as Record<string, string>)[key] = text(v, base[key] as string);
    }
    for (const m of SECRET_MEMBERS[name]) entry[`${m}_set`] = e[`${m}_set`] === true;
    out[name] = entry;
  }
  return out;
}

/** The section's part of the Preferences: read at opening and after a profile switch, written by "Save". */
export const externalServicesPart: SettingsPart<ExternalServices> = {
  key: "external-services",
  ops: ["GetExternalServices", "SaveExternalServices"],
  load: async (call) => normaliseRecord(await call("GetExternalServices")),
  save: (call, record) => call("SaveExternalServices", record).then(() => {}),
  reloadOn: ["profile:changed"],
};

/** Where TQSL is usually installed, as the path field's placeholder. */
export function tqslPlaceholder(userAgent: string): string {
  return /Windows/i.test(userAgent) ? "C:\\Program Files (x86)\\TrustedQSL\\tqsl.exe" : "/usr/bin/tqsl";
}

/** "Consider as unsent": ticking adds the letter once, unticking removes it. */
export function toggleFlag(flags: readonly string[], letter: string, on: boolean): string[] {
  const rest = flags.filter((f) => f !== letter);
  return on ? [...rest, letter] : rest;
}

export type TimingTab = "qrz" | "clublog" | "hrdlog" | "eqsl" | "cloudlog";

/** The "Upload timing" choices of a tab: Cloudlog has no batch at close. */
export function timingChoices(tab: TimingTab): string[] {
  return tab === "cloudlog" ? ["immediate", "delayed"] : ["immediate", "delayed", "on_close"];
}

/** The choice a stored mode shows as: one the tab does not offer (or none) shows as "Immediate". */
export function shownTiming(tab: TimingTab, mode: string): string {
  return timingChoices(tab).includes(mode) ? mode : "immediate";
}

// ---- The QSL manager.

export type QslService = "qrz" | "clublog" | "hrdlog" | "eqsl" | "lotw" | "pota" | "paper";
export const UPLOAD_SERVICES: readonly QslService[] = ["qrz", "clublog", "hrdlog", "eqsl", "lotw"];
export const isUploadService = (s: QslService) => UPLOAD_SERVICES.includes(s);

/** The service choices: the labels are names, except the two translated ones (keys). */
export const SERVICE_LABELS: Record<QslService, { name?: string; key?: string }> = {
  clublog: { name: "Club Log" },
  eqsl: { name: "eQSL.cc" },
  hrdlog: { name: "HRDLog.net" },
  lotw: { name: "LoTW" },
  paper: { key: "qslmgr.svcPaper" },
  pota: { key: "qslmgr.svcPota" },
  qrz: { name: "QRZ.com" },
};

/** The choices sorted by their labels in the language shown. */
export function serviceChoices(t: (key: string) => string): { id: QslService; label: string }[] {
  return (Object.keys(SERVICE_LABELS) as QslService[])
    .map((id) => ({ id, label: serviceLabel(id, t) }))
    .sort((a, b) => a.label.localeCompare(b.label));
}

export function serviceLabel(id: QslService, t: (key: string) => string): string {
  const l = SERVICE_LABELS[id];
  return l.name ?? t(l.key!);
}

/** Sent statuses the candidate search looks for, in their order; "" is "— blank —". */
export const SENT_STATUSES = ["R", "N", "Q", "Y", "I", ""] as const;

export type Tone = "danger" | "success" | "plain";

/** The colour of a line of the progress log. */
export function lineTone(line: string): Tone {
  if (/fail|error/i.test(line)) return "danger";
  if (/\bOK\b/i.test(line) || /updated|added|uploaded/i.test(line)) return "success";
  return "plain";
}

/** The closing line of a run; a missing member counts as 0. */
export function doneLine(payload: unknown): string {
  const p = (payload && typeof payload === "object" ? payload : {}) as Record<string, unknown>;
  const n = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
  return `— Done: ${n(p.uploaded)}/${n(p.total)} —`;
}

/** `ConfirmationItem` of the core. */
export interface ConfirmationItem {
  callsign: string;
  qso_date: string;
  band: string;
  mode: string;
  country: string;
  new_dxcc: boolean;
  new_band: boolean;
  new_mode: boolean;
  new_slot: boolean;
}

export type ReportFilter = "all" | "new" | "dxcc" | "band" | "mode" | "slot";
export const REPORT_FILTERS: readonly ReportFilter[] = ["all", "new", "dxcc", "band", "mode", "slot"];

export type Badge = { key: "dxcc" | "band" | "mode" | "slot"; tone: "danger" | "warning" | "info" | "caution" };

/** The one badge a row shows: the first of its flags, in this order; none: a dash. */
export function badgeOf(item: ConfirmationItem): Badge | null {
  if (item.new_dxcc) return { key: "dxcc", tone: "danger" };
  if (item.new_band) return { key: "band", tone: "warning" };
  if (item.new_mode) return { key: "mode", tone: "info" };
  if (item.new_slot) return { key: "slot", tone: "caution" };
  return null;
}

export function passesFilter(item: ConfirmationItem, filter: ReportFilter): boolean {
  switch (filter) {
    case "all":
      return true;
    case "new":
      return item.new_dxcc || item.new_band || item.new_mode || item.new_slot;
    case "dxcc":
      return item.new_dxcc;
    case "band":
      return item.new_band;
    case "mode":
      return item.new_mode;
    case "slot":
      return item.new_slot;
  }
}

/** A report's list as the event brings it: null (or anything but a list) as empty. */
export function confirmationList(payload: unknown): ConfirmationItem[] {
  return Array.isArray(payload) ? (payload as ConfirmationItem[]) : [];
}

/** "YYYY-MM-DD HH:MM" in UTC; a text that is no valid time is shown as it is. */
export function reportDate(value: string): string {
  const ms = Date.parse(value);
  if (typeof value !== "string" || !/^\d{4}-\d{2}-\d{2}T/.test(value) || Number.isNaN(ms)) return String(value ?? "");
  return new Date(ms).toISOString().slice(0, 16).replace("T", " ");
}

export type WindowChoice = "last" | "since" | "all";

/** The window `DownloadConfirmations` is given: "last", the date (trimmed), or "" for all. */
export function downloadWindow(choice: WindowChoice, date: string): string {
  if (choice === "last") return "last";
  if (choice === "since") return date.trim();
  return "";
}

/** `SlotStats` of the core (the counters). */
export interface SlotStats {
  slots_worked: number;
  slots_confirmed: number;
  dxcc_worked: number;
  dxcc_confirmed: number;
}

export const ZERO_STATS: SlotStats = { slots_worked: 0, slots_confirmed: 0, dxcc_worked: 0, dxcc_confirmed: 0 };

// ---- The paper panel.

export const PAPER_STATUSES = ["", "Y", "N", "R", "I"] as const;
export const PAPER_VIA = ["", "Bureau", "Direct", "Electronic"] as const;

export interface PaperFields {
  rcvd_status: string;
  rcvd_date: string; // YYYY-MM-DD as the date field holds it, "" unset
  sent_status: string;
  sent_date: string;
  via: string;
  notes: string;
  comment: string;
}

export const INITIAL_PAPER: PaperFields = {
  rcvd_status: "N",
  rcvd_date: "",
  sent_status: "",
  sent_date: "",
  via: "",
  notes: "",
  comment: "",
};

/** `QSLBulkUpdate` of the core: "— leave —" is "", dates as YYYYMMDD. */
export function bulkUpdateOf(f: PaperFields): Record<string, string> {
  const day = (d: string) => d.replace(/-/g, "");
  return {
    sent_status: f.sent_status,
    rcvd_status: f.rcvd_status,
    sent_date: day(f.sent_date),
    rcvd_date: day(f.rcvd_date),
    via: f.via,
    notes: f.notes,
    comment: f.comment,
  };
}

/** `StationLocation` of the core. */
export interface StationLocation {
  name: string;
  call: string;
  grid: string;
  dxcc: number;
}

/** The names the location list offers: empty ones left out. */
export function locationNames(list: unknown): string[] {
  return Array.isArray(list) ? list.map((l) => String((l as StationLocation)?.name ?? "")).filter((n) => n.trim() !== "") : [];
}
