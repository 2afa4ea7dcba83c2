// Net control as the page holds it: the saved nets and their rosters under
// the core's JSON keys, which net the view shows, the roster without the
// stations already on the air, the order in which stations get the
// microphone (kept in the page's local storage per open net), and the
// add-station form filled from a lookup.
import type { QSO } from "../../logbook/qso/types";
import { localGet, localSet, type KVStorage, pageStorage } from "../../core/prefs/storage";

/** One roster station; keys absent when empty. */
export interface Station {
  callsign: string;
  name?: string;
  qth?: string;
  country?: string;
  dxcc?: number;
  itu?: number;
  cq?: number;
  grid?: string;
  address?: string;
  state?: string;
  cnty?: string;
  cont?: string;
  lat?: number;
  lon?: number;
  email?: string;
  groups?: string;
  sig?: string;
  sig_info?: string;
}

/** One saved net. */
export interface Net {
  id: string;
  name: string;
  default_rst_sent?: string;
  default_rst_rcvd?: string;
  default_comment?: string;
  stations?: Station[];
}

/** The text fields of the add-station form, in the order shown. */
export const FORM_FIELDS = ["callsign", "name", "qth", "grid", "state", "cnty", "country", "email"] as const;
export type FormField = (typeof FORM_FIELDS)[number];
export type StationForm = Station;

export const ORDER_PREFIX = "karvex.netOrder.";

/**
 * The net to show after the list was read: the one already chosen while it
 * still exists, else the open one, else the first; "" when there is none.
 */
export function chooseNet(nets: Net[], chosen: string, openId: string): string {
  if (chosen && nets.some((n) => n.id === chosen)) return chosen;
  if (openId && nets.some((n) => n.id === openId)) return openId;
  return nets[0]?.id ?? "";
}

const upper = (s: string) => s.trim().toUpperCase();

/** The roster without the stations on the air (calls compared without case). */
export function offAir(roster: Station[], active: QSO[]): Station[] {
  const on = new Set(active.map((q) => upper(String(q.callsign ?? ""))));
  return roster.filter((s) => !on.has(upper(s.callsign)));
}

/** The microphone order stored for a net: temporary ids, [] when none or unreadable. */
export function readOrder(netId: string, storage: KVStorage | null = pageStorage()): number[] {
  const raw = localGet(ORDER_PREFIX + netId, storage);
  if (!raw) return [];
  try {
    const v: unknown = JSON.parse(raw);
    return Array.isArray(v) ? v.filter((x): x is number => typeof x === "number" && Number.isFinite(x)) : [];
  } catch {
    return [];
  }
}

export function writeOrder(netId: string, ids: number[], storage: KVStorage | null = pageStorage()): void {
  localSet(ORDER_PREFIX + netId, JSON.stringify(ids), storage);
}

/**
 * The stations on the air in microphone order: those the stored order
 * names, in its order, then the others in check-in order. Ids of stations
 * no longer on the air are passed over.
 */
export function inOrder(active: QSO[], order: number[]): QSO[] {
  const byId = new Map(active.map((q) => [q.id, q] as const));
  const out: QSO[] = [];
  const seen = new Set<number>();
  for (const id of order) {
    const q = byId.get(id);
    if (q && !seen.has(id)) {
      out.push(q);
      seen.add(id);
    }
  }
  for (const q of active) if (!seen.has(q.id)) out.push(q);
  return out;
}

/** The order after moving one station a place up (-1) or down (+1). */
export function moved(ordered: QSO[], id: number, by: -1 | 1): number[] {
  const ids = ordered.map((q) => q.id);
  const at = ids.indexOf(id);
  const to = at + by;
  if (at < 0 || to < 0 || to >= ids.length) return ids;
  [ids[at], ids[to]] = [ids[to], ids[at]];
  return ids;
}

/**
 * The station to select once `gone` has left the air: the next one in
 * microphone order, else the one before it; null when none is left.
 */
export function nextAfter(ordered: QSO[], gone: number): number | null {
  const at = ordered.findIndex((q) => q.id === gone);
  const rest = ordered.filter((q) => q.id !== gone);
  if (rest.length === 0) return null;
  if (at < 0) return rest[0].id;
  return (rest[Math.min(at, rest.length - 1)] ?? rest[0]).id;
}

/** A lookup's answer over the form: each non-empty value replaces the form's. */
export function withLookup(form: StationForm, found: Station): StationForm {
  const out: StationForm = { ...form };
  for (const [k, v] of Object.entries(found) as [keyof Station, unknown][]) {
    if (v === undefined || v === null || v === "" || v === 0) continue;
    (out as unknown as Record<string, unknown>)[k] = v;
  }
  return out;
}

/** The frequency of a provisional contact in MHz for the list ("" when none). */
export function mhz(q: QSO): string {
  const hz = Number(q.freq_hz ?? 0);
  return hz > 0 ? (hz / 1e6).toFixed(3) : "";
}
