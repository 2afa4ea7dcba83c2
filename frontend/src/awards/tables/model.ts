// The awards view's records as the core sends them, and the pure rules the
// view follows: the order of the picker, the band columns of a table, the
// lines of a cell's contact list.
import type { QSO } from "../../logbook/qso/types";

/** The part of an award definition the view reads (`GetAwardDefs`). */
export interface AwardDefSummary {
  code: string;
  name: string;
  valid?: boolean;
  field?: string;
  valid_bands?: string[];
  dxcc_filter?: number[] | null;
}

export interface BandCount {
  band: string;
  worked: number;
  confirmed: number;
}

/** One row of an award table: a reference and where it was worked. */
export interface AwardRef {
  ref: string;
  name?: string;
  group?: string;
  subgrp?: string;
  worked: boolean;
  confirmed: boolean;
  validated: boolean;
  modes?: string[] | null;
  confirmed_modes?: string[] | null;
  bands?: string[] | null;
  confirmed_bands?: string[] | null;
  validated_bands?: string[] | null;
}

/** `GetAward`: one award's table. */
export interface AwardResult {
  code: string;
  name: string;
  field: string;
  worked: number;
  confirmed: number;
  validated: number;
  total: number;
  bands?: BandCount[] | null;
  refs?: AwardRef[] | null;
  error?: string;
  /** Set when the award needs its reference list and the list holds no rows. */
  list_empty?: boolean;
}

export interface AwardStatRow {
  label: string;
  cells: number[];
  total: number;
  grand_total: number;
}

/** `GetAwardStats`: distinct references per band and status. */
export interface AwardStats {
  code: string;
  bands: string[];
  rows: AwardStatRow[];
}

/** The definitions in the picker's order: by code. */
export function sortedDefs<T extends { code: string }>(defs: readonly T[]): T[] {
  return [...defs].sort((a, b) => (a.code < b.code ? -1 : a.code > b.code ? 1 : 0));
}

/**
 * The band columns of an award's table: the award's valid bands when it
 * names any, else the bands on which a reference is worked, in the order
 * the core gives them (frequency order).
 */
export function bandColumns(def: AwardDefSummary | undefined, result: AwardResult | undefined): string[] {
  const valid = (def?.valid_bands ?? []).map((b) => b.trim().toLowerCase()).filter((b) => b !== "");
  if (valid.length > 0) return [...new Set(valid)];
  return (result?.bands ?? []).filter((b) => b.worked > 0).map((b) => b.band);
}

/** What a cell shows: "C" confirmed on that band, "W" worked, "" neither. */
export function cellMark(ref: AwardRef, band: string): "C" | "W" | "" {
  if ((ref.confirmed_bands ?? []).includes(band)) return "C";
  if ((ref.bands ?? []).includes(band)) return "W";
  return "";
}

/** A contact's QTH, else its notes, for the cell's contact list. */
export function qthOrNotes(q: QSO): string {
  const qth = typeof q.qth === "string" ? q.qth.trim() : "";
  if (qth !== "") return qth;
  return typeof q.notes === "string" ? q.notes : "";
}

/** A text member of a contact, "" when absent. */
export function textOf(q: QSO, key: string): string {
  const v = q[key];
  return typeof v === "string" ? v : "";
}
