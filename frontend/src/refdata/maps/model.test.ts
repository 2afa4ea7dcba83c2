import { describe, expect, it } from "vitest";

import { gridToLatLon } from "../../logbook/qso/geo";
import { bearingDeg, paths, squareAt, squareOf, squaresIn, squaresOf, windowAround } from "./model";

describe("great-circle paths", () => {
  it.each([
    // Paris to New York heads west-north-west; to Tokyo north-east over Siberia.
    [{ lat: 48.85, lon: 2.35 }, { lat: 40.71, lon: -74.0 }, 292],
    [{ lat: 48.85, lon: 2.35 }, { lat: 35.68, lon: 139.69 }, 33],
    [{ lat: 0, lon: 0 }, { lat: 10, lon: 0 }, 0],
    [{ lat: 0, lon: 0 }, { lat: 0, lon: -10 }, 270],
  ])("bears from %o to %o at %d°", (a, b, deg) => expect(bearingDeg(a, b)).toBe(deg));

  it("gives the long path the other way round the earth", () => {
    const p = paths({ lat: 48.85, lon: 2.35 }, { lat: 40.71, lon: -74.0 });
    expect(p.longDeg).toBe((p.shortDeg + 180) % 360);
    expect(p.shortKm).toBeGreaterThan(5800);
    expect(p.shortKm).toBeLessThan(5900);
    expect(p.shortKm + p.longKm).toBe(Math.round(2 * Math.PI * 6371));
  });
});

describe("grid squares", () => {
  it("reads the square of a locator and of a position", () => {
    expect(squareOf(" jn18eu ")).toBe("JN18");
    expect(squareOf("JN1")).toBe("");
    expect(squareOf(42)).toBe("");
    expect(squareAt(gridToLatLon("JN18EU")!)).toBe("JN18");
    expect(squareAt({ lat: -90, lon: -180 })).toBe("AA00");
    expect(squareAt({ lat: 90, lon: 180 })).toBe("RR99");
  });

  it("tells worked from confirmed squares", () => {
    const s = squaresOf([
      { grid: "JN18eu", qsl_rcvd: "N" },
      { grid: "JN18", lotw_rcvd: "y" },
      { grid: "IO91", eqsl_rcvd: "V" },
      { grid: "FN20" },
      { grid: "" },
      { grid: "bad" },
    ]);
    expect([...s.worked].sort()).toEqual(["FN20", "IO91", "JN18"]);
    expect([...s.confirmed].sort()).toEqual(["IO91", "JN18"]);
  });

  it("frames the squares around a position, inside the world", () => {
    const w = windowAround(gridToLatLon("JN18")!, 18, 12);
    expect(w).toEqual({ west: -16, south: 42, east: 20, north: 54 });
    const cells = squaresIn(w);
    expect(cells).toHaveLength(18 * 12);
    expect(cells.map((c) => c.square)).toContain("JN18");
    // At the pole and the date line the frame stays on the map.
    const corner = windowAround({ lat: 89.5, lon: 179 }, 18, 12);
    expect(corner).toEqual({ west: 144, south: 78, east: 180, north: 90 });
  });
});
