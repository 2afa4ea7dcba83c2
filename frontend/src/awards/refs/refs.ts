// The page's side of the award reference lists: the shapes the core sends,
// and the searches of the references editor and of the QSO editor's picker.
import { call } from "../../bridge";

export interface AwardRef {
  code: string;
  name: string;
  dxcc: number;
  group: string;
  subgrp: string;
  valid: boolean;
  [more: string]: unknown;
}

export interface AwardPreset {
  key: string;
  name: string;
  field: string;
  dxcc: number;
}

/** The editor lists a list whole up to this size; above it, it only searches. */
export const FULL_LIST_MAX = 1000;
export const EDITOR_SEARCH_LIMIT = 200;
export const EDITOR_SEARCH_DELAY_MS = 200;
/** The picker's first answer holds one more than it shows, to tell "more". */
export const PICKER_OPEN_LIMIT = 101;
export const PICKER_TYPED_LIMIT = 50;
/** Searches start from this many typed characters. */
export const MIN_SEARCH_CHARS = 2;

export type Search = (code: string, text: string, dxcc: number, limit: number) => Promise<AwardRef[]>;

export const searchRefs: Search = async (code, text, dxcc, limit) => {
  const rows: unknown = await call("SearchAwardReferences", code, text, dxcc, limit);
  return Array.isArray(rows) ? (rows as AwardRef[]) : [];
};

/**
 * The picker's search: everything (up to 101) when it opens or while fewer
 * than two characters are typed, else the typed text (up to 50). An award
 * whose references are not one predefined list is searched within the
 * contact's entity first, then everywhere when that finds nothing.
 */
export async function pickerSearch(
  search: Search,
  code: string,
  typed: string,
  predefined: boolean,
  qsoDxcc: number,
): Promise<AwardRef[]> {
  const text = typed.trim();
  const [asked, limit] = text.length >= MIN_SEARCH_CHARS ? [text, PICKER_TYPED_LIMIT] : ["", PICKER_OPEN_LIMIT];
  if (predefined || !(qsoDxcc > 0)) return search(code, asked, 0, limit);
  const own = await search(code, asked, qsoDxcc, limit);
  return own.length > 0 ? own : search(code, asked, 0, limit);
}

/** A new row as the editor makes it: the code upper-cased, everything else empty, valid. */
export function newRef(code: string): AwardRef {
  return { code: code.trim().toUpperCase(), name: "", dxcc: 0, group: "", subgrp: "", valid: true };
}

/** Downloads the four online lists; the summary, or the first failure as an error. */
export async function downloadAllReferenceLists(): Promise<string> {
  const summary: unknown = await call("DownloadAllReferenceLists");
  return typeof summary === "string" ? summary : "";
}

/**
 * Codes in their natural order, the order of the award table: runs of digits
 * by value (D2 before D10, D01 equal to D1), everything else character by
 * character.
 */
export function naturalCompare(a: string, b: string): number {
  const digit = (c: string) => c >= "0" && c <= "9";
  let i = 0;
  let j = 0;
  while (i < a.length && j < b.length) {
    if (digit(a[i]) && digit(b[j])) {
      let ie = i;
      let je = j;
      while (ie < a.length && digit(a[ie])) ie++;
      while (je < b.length && digit(b[je])) je++;
      const da = a.slice(i, ie).replace(/^0+/, "");
      const db = b.slice(j, je).replace(/^0+/, "");
      if (da.length !== db.length) return da.length - db.length;
      if (da !== db) return da < db ? -1 : 1;
      i = ie;
      j = je;
      continue;
    }
    if (a[i] !== b[j]) return a[i] < b[j] ? -1 : 1;
    i++;
    j++;
  }
  return a.length - i - (b.length - j);
}

/** The references sorted by code in the natural order. */
export function naturalOrder(rows: readonly AwardRef[]): AwardRef[] {
  return [...rows].sort((x, y) => naturalCompare(x.code, y.code));
}
