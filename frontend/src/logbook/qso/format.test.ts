import { describe, expect, it } from "vitest";

import { awardRef, extrasFlag, formatFreq, isUnsetTime } from "./format";
import { distanceKm, gridToLatLon, qsoDistanceKm } from "./geo";

describe("cell texts", () => {
  it.each([
    [14_074_000, "14.074.000"],
    [7_155_500, "7.155.500"],
    [144_300_001, "144.300.001"],
    [475_500, "0.475.500"],
    [0, ""],
    [undefined, ""],
  ])("frequency %j shows as %j", (hz, text) => {
    expect(formatFreq(hz)).toBe(text);
  });

  it("tells the card and recording flags from the extras", () => {
    expect(extrasFlag({ APP_KARVEX_QSL_CARD_SENT: "2024-05-01" }, "APP_KARVEX_QSL_SENT", "APP_KARVEX_QSL_CARD_SENT")).toBe("Y");
    expect(extrasFlag({ OTHER: "1" }, "APP_KARVEX_QSL_SENT")).toBe("N");
    expect(extrasFlag(undefined, "APP_KARVEX_QSL_SENT")).toBe("N");
  });

  it("reads an award's reference from the award_refs text, empty when none", () => {
    const refs = '{"WAS":"NY","POTA":["K-0001","K-0002"],"IOTA":{"ref":"EU-005"}}';
    expect([awardRef(refs, "WAS"), awardRef(refs, "POTA"), awardRef(refs, "IOTA"), awardRef(refs, "DXCC")]).toEqual([
      "NY",
      "K-0001, K-0002",
      "EU-005",
      "",
    ]);
    expect(awardRef("not json", "WAS")).toBe("");
  });

  it("shows the zero instant of an unset end as nothing", () => {
    expect([isUnsetTime("0001-01-01T00:00:00Z"), isUnsetTime(""), isUnsetTime("2024-05-01T12:00:00Z")]).toEqual([true, true, false]);
  });
});

describe("distances", () => {
  it("places a locator at the centre of its square", () => {
    expect(gridToLatLon("JO62")).toEqual({ lat: 52.5, lon: 13 });
    const six = gridToLatLon("jo62qm")!;
    expect(six.lat).toBeCloseTo(52.521, 2);
    expect(six.lon).toBeCloseTo(13.375, 2);
    expect(gridToLatLon("ZZ99")).toBeNull();
    expect(gridToLatLon("JO6")).toBeNull();
  });

  it("measures the short path in kilometres", () => {
    // Berlin to New York, about 6,380 km; the same either way.
    const there = distanceKm({ lat: 52.52, lon: 13.405 }, { lat: 40.713, lon: -74.006 });
    expect(there).toBeGreaterThan(6370);
    expect(there).toBeLessThan(6395);
    expect(distanceKm({ lat: 40.713, lon: -74.006 }, { lat: 52.52, lon: 13.405 })).toBeCloseTo(there, 6);
  });

  it("uses the contact's own position first, then the station's locator, and needs both ends", () => {
    const them = { grid: "FN20" };
    const viaMyGrid = qsoDistanceKm({ ...them, my_grid: "JO62" }, "IO91");
    const viaMyLatLon = qsoDistanceKm({ ...them, my_lat: 52.5, my_lon: 13 }, "IO91");
    const viaStation = qsoDistanceKm(them, "JO62");
    expect(viaMyGrid).toBe(viaStation);
    expect(viaMyLatLon).toBe(viaStation);
    expect(qsoDistanceKm({ lat: 40.5, lon: -75 }, "JO62")).toBe(viaStation);
    expect(qsoDistanceKm(them, "")).toBeNull();
    expect(qsoDistanceKm({ my_grid: "JO62" }, "")).toBeNull();
  });
});
