// What the ADIF dialogs, the monitor section and the UDP call events decide,
// apart from their views. Texts from files and datagrams are data here; the
// views show them as text, never as markup.
import { shownPath } from "../../core/files/transfer";
import { t } from "../../core/i18n/translate";

export type DuplicateMode = "skip" | "update" | "all";

export interface ImportResult {
  total: number;
  imported: number;
  updated: number;
  skipped: number;
  duplicates: number;
  duplicate_samples: string[] | null;
  errors: string[] | null;
}

export interface ExportResult {
  path: string;
  count: number;
  size_kb: number;
}

export interface FieldDef {
  name: string;
  kind: string;
  category: string;
  promoted: boolean;
  deprecated: boolean;
  intl: boolean;
}

export interface WatchFile {
  path: string;
  enabled: boolean;
  offset: number;
}

export interface MonitorConfig {
  enabled: boolean;
  files: WatchFile[] | null;
}

export const EXPORT_FIELDS_KEY = "karvex.exportFields";

/** "{done} / {tot} records · {pct}%", or the count alone while the total is unknown. */
export function progressText(done: number, total: number): string {
  if (total <= 0) return `${done}`;
  const pct = Math.min(100, Math.round((done * 100) / total));
  return t("adif.progress", { done, total, pct });
}

/** A field move row as typed: both sides upper-cased; rows with a blank side or onto themselves left out. */
export function fieldMoves(rows: { from: string; to: string }[]): Record<string, string> {
  const out: Record<string, string> = {};
  for (const r of rows) {
    const from = r.from.trim().toUpperCase();
    const to = r.to.trim().toUpperCase();
    if (from && to && from !== to) out[from] = to;
  }
  return out;
}

export type ExportChoice = "standard" | "full" | "fields";

/** The notice after an export from the File menu. */
export function exportNotice(choice: ExportChoice, fieldCount: number, r: ExportResult): string {
  return t(`adif.notice.${choice}`, { fields: fieldCount, count: r.count, path: shownPath(r.path), size: r.size_kb });
}

/** The notice after an export of the log grid (filtered view or selection). */
export function gridExportNotice(r: ExportResult): string {
  return t(r.count > 1 ? "adif.notice.grid.many" : "adif.notice.grid.one", { count: r.count, path: shownPath(r.path) });
}

export function exportFailed(err: string): string {
  return t("adif.exportFailed", { error: err });
}

/** The picker's groups: the log's own extras first, then the catalogue by category without deprecated fields. */
export function fieldGroups(fields: FieldDef[], extras: string[]): { category: string; names: string[] }[] {
  const groups: { category: string; names: string[] }[] = [];
  if (extras.length > 0) groups.push({ category: "", names: [...extras] });
  const byCategory = new Map<string, string[]>();
  for (const f of fields) {
    if (f.deprecated) continue;
    const cat = f.category || "Misc";
    if (!byCategory.has(cat)) byCategory.set(cat, []);
    byCategory.get(cat)!.push(f.name);
  }
  for (const [category, names] of byCategory) groups.push({ category, names });
  return groups;
}

/** Every promoted field that is not deprecated. */
export function defaultFields(fields: FieldDef[]): string[] {
  return fields.filter((f) => f.promoted && !f.deprecated).map((f) => f.name);
}

/** The last saved selection, or the defaults when none was saved or it is unreadable. */
export function initialSelection(saved: string | null, fields: FieldDef[]): string[] {
  if (saved) {
    try {
      const list = JSON.parse(saved);
      if (Array.isArray(list) && list.every((n) => typeof n === "string") && list.length > 0) return list;
    } catch {
      // Unreadable: the defaults.
    }
  }
  return defaultFields(fields);
}

/** The notice of a monitor pass. */
export function monitorNotice(count: number, file: string): string {
  const base = file.split(/[\\/]/).pop() ?? file;
  return t("adif.monitor.imported", { count, file: base });
}

/** A file chosen with "Add ADIF file…": not listed twice; new ones start at the file's end. */
export function addWatchFile(files: WatchFile[], path: string): WatchFile[] {
  if (!path || files.some((f) => f.path === path)) return files;
  return [...files, { path, enabled: true, offset: -1 }];
}

/** What a rejected "udp:logged_qso" shows. */
export function udpLogRejection(message: string): { kind: "notice" | "error"; text: string } {
  if (message.toLowerCase().includes("duplicate")) return { kind: "notice", text: t("adif.udp.duplicate") };
  return { kind: "error", text: t("adif.udp.error", { error: message }) };
}

/**
 * Whether a call from a UDP event (or a spot click) goes into the entry
 * strip's callsign field. A "wsjt" call replaces only an empty field or the
 * call of the previous such event, so a call the operator typed stays; other
 * services replace whatever is there. `last` is the call to remember for the
 * next one, taken or not.
 */
export function udpCallDecision(
  field: string,
  incoming: string,
  service: string,
  previous: string,
): { take: boolean; last: string } {
  if (incoming === "" || incoming === field) return { take: false, last: incoming || previous };
  if (service !== "wsjt") return { take: true, last: incoming };
  return { take: field.trim() === "" || field === previous, last: incoming };
}
