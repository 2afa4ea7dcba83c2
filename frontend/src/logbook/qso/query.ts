// The log view's query: what it asks the core for, and what its footer says
// about the answer.
import { wireConditions } from "./filterFields";
import type { Condition, QueryFilter } from "./types";

export const LIMIT_KEY = "sorvak.qsoLimit";
export const DEFAULT_LIMIT = 500;
/** Rows a filtered view asks for, whatever "Max" says. */
export const FILTERED_LIMIT = 10_000;

/** The stored "Max": a positive whole number, else 500. */
export function parseLimit(stored: string | null | undefined): number {
  if (stored === null || stored === undefined) return DEFAULT_LIMIT;
  const text = stored.trim();
  if (!/^\d+$/.test(text)) return DEFAULT_LIMIT;
  const n = Number(text);
  return Number.isSafeInteger(n) && n > 0 ? n : DEFAULT_LIMIT;
}

export interface ViewFilter {
  quick: string;
  conditions: Condition[];
  match: "AND" | "OR";
}

/** A quick search or at least one condition narrows the log. */
export function isFiltered(f: ViewFilter): boolean {
  return f.quick.trim() !== "" || wireConditions(f.conditions).length > 0;
}

export function buildQuery(f: ViewFilter, max: number): QueryFilter {
  return {
    quick_callsign: f.quick,
    conditions: wireConditions(f.conditions),
    match: f.match === "OR" ? "OR" : "AND",
    limit: isFiltered(f) ? FILTERED_LIMIT : max,
    offset: 0,
  };
}

export interface FooterFacts {
  rows: number;
  total: number;
  matches: number;
  filtered: boolean;
  limit: number;
}

/** More contacts match than a filtered view shows. */
export function tooManyMatches(f: FooterFacts): boolean {
  return f.filtered && f.matches > FILTERED_LIMIT;
}

/** The unfiltered view is cut by "Max" before the end of the log. */
export function limitReached(f: FooterFacts): boolean {
  return !f.filtered && f.rows >= f.limit && f.rows < f.total;
}
