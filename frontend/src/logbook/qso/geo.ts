// Positions from Maidenhead locators and great-circle distances, for the
// distance column of the log grids.

export interface LatLon {
  lat: number;
  lon: number;
}

const EARTH_RADIUS_KM = 6371;

/**
 * The centre of a Maidenhead locator of 2, 4, 6 or 8 characters; null for
 * anything else.
 */
export function gridToLatLon(grid: unknown): LatLon | null {
  if (typeof grid !== "string") return null;
  const g = grid.trim().toUpperCase();
  if (![2, 4, 6, 8].includes(g.length)) return null;
  if (!/^[A-R]{2}(\d{2}([A-X]{2}(\d{2})?)?)?$/.test(g)) return null;
  let lon = (g.charCodeAt(0) - 65) * 20 - 180;
  let lat = (g.charCodeAt(1) - 65) * 10 - 90;
  let lonSize = 20;
  let latSize = 10;
  if (g.length >= 4) {
    lon += Number(g[2]) * 2;
    lat += Number(g[3]);
    lonSize = 2;
    latSize = 1;
  }
  if (g.length >= 6) {
    lon += ((g.charCodeAt(4) - 65) * 5) / 60;
    lat += ((g.charCodeAt(5) - 65) * 2.5) / 60;
    lonSize = 5 / 60;
    latSize = 2.5 / 60;
  }
  if (g.length === 8) {
    lon += (Number(g[6]) * 0.5) / 60;
    lat += (Number(g[7]) * 0.25) / 60;
    lonSize = 0.5 / 60;
    latSize = 0.25 / 60;
  }
  return { lat: lat + latSize / 2, lon: lon + lonSize / 2 };
}

/** Short-path great-circle distance in kilometres (haversine). */
export function distanceKm(a: LatLon, b: LatLon): number {
  const rad = Math.PI / 180;
  const dLat = (b.lat - a.lat) * rad;
  const dLon = (b.lon - a.lon) * rad;
  const h = Math.sin(dLat / 2) ** 2 + Math.cos(a.lat * rad) * Math.cos(b.lat * rad) * Math.sin(dLon / 2) ** 2;
  return 2 * EARTH_RADIUS_KM * Math.asin(Math.min(1, Math.sqrt(h)));
}

function pair(lat: unknown, lon: unknown): LatLon | null {
  if (typeof lat !== "number" || typeof lon !== "number") return null;
  if (!Number.isFinite(lat) || !Number.isFinite(lon)) return null;
  return { lat, lon };
}

/**
 * The distance column: from the contact's own position (its my_grid, else
 * my_lat and my_lon, else the station's locator) to the contacted station
 * (its grid, else lat and lon), in whole kilometres; null when either end
 * is unknown.
 */
export function qsoDistanceKm(q: Record<string, unknown>, stationLocator: string | undefined): number | null {
  const own = gridToLatLon(q.my_grid) ?? pair(q.my_lat, q.my_lon) ?? gridToLatLon(stationLocator);
  const them = gridToLatLon(q.grid) ?? pair(q.lat, q.lon);
  if (!own || !them) return null;
  return Math.round(distanceKm(own, them));
}
