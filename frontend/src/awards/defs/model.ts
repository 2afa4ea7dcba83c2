// The award definitions editor's rules, apart from its view: which awards
// are the user's, what a save sends, which catalog update or list state
// belongs to an award, the version a catalog export may carry, the choices
// of an import, and the grouping of the matching test's answers.

/** A definition as the core sends it; fields the form does not show travel through unchanged. */
export type AwardDef = Record<string, unknown> & { code: string; name: string };

export interface AwardUpdate {
  code: string;
  name: string;
  from: number;
  to: number;
}

export interface RefMeta {
  code: string;
  count: number;
  updated_at: string;
  can_update: boolean;
}

export interface PreviewEntry {
  code: string;
  name: string;
  references: number;
  exists: boolean;
  mine_name: string;
  mine_refs: number;
  protected: boolean;
}

export interface ImportPreview {
  path: string;
  awards: PreviewEntry[];
}

export type ImportChoice = "skip" | "replace" | "copy";

const key = (code: unknown) => String(code ?? "").trim().toUpperCase();

export function defsFrom(v: unknown): AwardDef[] {
  if (!Array.isArray(v)) return [];
  return v
    .filter((d): d is Record<string, unknown> => typeof d === "object" && d !== null)
    .map((d) => ({ ...d, code: String(d.code ?? ""), name: String(d.name ?? "") }));
}

/** An award whose code the catalog lacks is the user's own. */
export function isOwn(code: string, catalogCodes: readonly string[]): boolean {
  return !catalogCodes.includes(key(code));
}

/** What a save sends: blank codes dropped, codes trimmed and upper-cased, [] for missing source lists. */
export function defsForSave(defs: readonly AwardDef[]): AwardDef[] {
  return defs
    .filter((d) => key(d.code) !== "")
    .map((d) => ({
      ...d,
      code: key(d.code),
      confirm: Array.isArray(d.confirm) ? d.confirm : [],
      validate: Array.isArray(d.validate) ? d.validate : [],
    }));
}

export function updateFor(code: string, updates: readonly AwardUpdate[]): AwardUpdate | undefined {
  return updates.find((u) => key(u.code) === key(code));
}

export function metaFor(code: string, metas: readonly RefMeta[]): RefMeta | undefined {
  return metas.find((m) => key(m.code) === key(code));
}

/** The version typed for a catalog export: a whole number of at least 1, else null. */
export function catalogVersion(text: string): number | null {
  const t = text.trim();
  if (!/^\d+$/.test(t)) return null;
  const n = Number(t);
  return Number.isSafeInteger(n) && n >= 1 ? n : null;
}

/** The version a catalog export starts from: the definition's plus one. */
export function nextVersion(def: AwardDef): number {
  const v = typeof def.version === "number" && Number.isFinite(def.version) ? Math.trunc(def.version) : 0;
  return Math.max(v, 0) + 1;
}

/**
 * How an import goes on after the preview: at once with "replace" for all
 * when none of the file's awards exists; otherwise the preview is shown with
 * "skip" preselected for existing awards (new ones are added in any case).
 */
export function importPlan(preview: ImportPreview): { direct: boolean; choices: Record<string, ImportChoice> } {
  const direct = preview.awards.every((a) => !a.exists);
  const choices: Record<string, ImportChoice> = {};
  for (const a of preview.awards) choices[a.code] = a.exists && !direct ? "skip" : "replace";
  return { direct, choices };
}

export interface Explained {
  qso: Record<string, unknown>;
  explanation: unknown;
}

/** QSOs whose explanations are identical, together, in the order first met. */
export function groupExplained(list: readonly Explained[]): { explanation: unknown; qsos: Record<string, unknown>[] }[] {
  const groups = new Map<string, { explanation: unknown; qsos: Record<string, unknown>[] }>();
  for (const e of list) {
    const k = JSON.stringify(e.explanation);
    const g = groups.get(k);
    if (g) g.qsos.push(e.qso);
    else groups.set(k, { explanation: e.explanation, qsos: [e.qso] });
  }
  return [...groups.values()];
}

/** The field choices of the form, alphabetical. */
export function sortedFields(fields: unknown): string[] {
  return Array.isArray(fields) ? fields.map(String).sort((a, b) => a.localeCompare(b)) : [];
}

/** A new award of the user's, as the form starts it. */
export function newDef(): AwardDef {
  return { code: "", name: "", valid: true, type: "QSOFIELDS", field: "", pattern: "", confirm: [], validate: [], total: 0 };
}
