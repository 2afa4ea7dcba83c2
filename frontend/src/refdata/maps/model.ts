// The geometry of the Main tab's maps: bearings and distances on the
// great circle from the station to the call, the grid squares of a band's
// contacts (worked or confirmed), and the part of the world the locator map
// shows.
import { distanceKm, gridToLatLon, type LatLon } from "../../logbook/qso/geo";

/** Half the earth's circumference, in kilometres: the long path is the rest of the circle. */
const HALF_CIRCLE_KM = Math.PI * 6371;

/** The short-path bearing from `a` to `b`, in whole degrees from true north (0 to 359). */
export function bearingDeg(a: LatLon, b: LatLon): number {
  const rad = Math.PI / 180;
  const dLon = (b.lon - a.lon) * rad;
  const y = Math.sin(dLon) * Math.cos(b.lat * rad);
  const x = Math.cos(a.lat * rad) * Math.sin(b.lat * rad) - Math.sin(a.lat * rad) * Math.cos(b.lat * rad) * Math.cos(dLon);
  const deg = (Math.atan2(y, x) / rad + 360) % 360;
  return Math.round(deg) % 360;
}

export interface Path {
  shortDeg: number;
  longDeg: number;
  shortKm: number;
  longKm: number;
}

/** Both paths from the station to the call, in whole degrees and kilometres. */
export function paths(from: LatLon, to: LatLon): Path {
  const shortDeg = bearingDeg(from, to);
  const shortKm = distanceKm(from, to);
  return {
    shortDeg,
    longDeg: (shortDeg + 180) % 360,
    shortKm: Math.round(shortKm),
    longKm: Math.round(2 * HALF_CIRCLE_KM - shortKm),
  };
}

/** The 4-character square of a locator ("JN18EU" → "JN18"), or "" when it is not one. */
export function squareOf(grid: unknown): string {
  if (typeof grid !== "string") return "";
  const g = grid.trim().toUpperCase();
  return /^[A-R]{2}\d{2}/.test(g) ? g.slice(0, 4) : "";
}

/** The square of a position. */
export function squareAt(p: LatLon): string {
  const lon = Math.min(179.999, Math.max(-180, p.lon)) + 180;
  const lat = Math.min(89.999, Math.max(-90, p.lat)) + 90;
  const a = String.fromCharCode(65 + Math.floor(lon / 20));
  const b = String.fromCharCode(65 + Math.floor(lat / 10));
  return `${a}${b}${Math.floor((lon % 20) / 2)}${Math.floor(lat % 10)}`;
}

/** The south-west corner of a square, in degrees. */
export function squareCorner(square: string): LatLon | null {
  const c = gridToLatLon(square);
  return c ? { lat: c.lat - 0.5, lon: c.lon - 1 } : null;
}

// A confirmation counts when the card, LoTW or eQSL says yes (Y or V).
function yes(v: unknown): boolean {
  const s = typeof v === "string" ? v.trim().toUpperCase() : "";
  return s === "Y" || s === "V";
}

export interface SquareState {
  worked: Set<string>;
  confirmed: Set<string>;
}

/** The squares of the contacts: every square worked, and those confirmed. */
export function squaresOf(qsos: readonly Record<string, unknown>[]): SquareState {
  const worked = new Set<string>();
  const confirmed = new Set<string>();
  for (const q of qsos) {
    const sq = squareOf(q.grid);
    if (!sq) continue;
    worked.add(sq);
    if (yes(q.qsl_rcvd) || yes(q.lotw_rcvd) || yes(q.eqsl_rcvd)) confirmed.add(sq);
  }
  return { worked, confirmed };
}

export interface Window {
  west: number;
  south: number;
  east: number;
  north: number;
}

/**
 * The part of the world the locator map shows: `cols` squares across and
 * `rows` down, around the centre's square, kept inside the world.
 */
export function windowAround(centre: LatLon, cols = 18, rows = 12): Window {
  const sq = squareCorner(squareAt(centre)) ?? { lat: 0, lon: 0 };
  let west = sq.lon - Math.floor(cols / 2) * 2;
  let south = sq.lat - Math.floor(rows / 2);
  west = Math.min(180 - cols * 2, Math.max(-180, west));
  south = Math.min(90 - rows, Math.max(-90, south));
  return { west, south, east: west + cols * 2, north: south + rows };
}

/** The squares inside a window, west to east, then south to north. */
export function squaresIn(w: Window): { square: string; corner: LatLon }[] {
  const out: { square: string; corner: LatLon }[] = [];
  for (let lat = w.south; lat < w.north; lat += 1) {
    for (let lon = w.west; lon < w.east; lon += 2) {
      out.push({ square: squareAt({ lat: lat + 0.5, lon: lon + 1 }), corner: { lat, lon } });
    }
  }
  return out;
}
