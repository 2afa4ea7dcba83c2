import { describe, expect, it } from "vitest";

import type { QSO } from "../../logbook/qso/types";
import { bandColumns, cellMark, qthOrNotes, sortedDefs, type AwardResult } from "./model";

const result = (bands: [string, number][]): AwardResult => ({
  code: "X",
  name: "",
  field: "state",
  worked: 0,
  confirmed: 0,
  validated: 0,
  total: 0,
  bands: bands.map(([band, worked]) => ({ band, worked, confirmed: 0 })),
  refs: [],
});

describe("awards model", () => {
  it("sorts the picker by code", () => {
    expect(sortedDefs([{ code: "WAS" }, { code: "DXCC" }, { code: "IOTA" }]).map((d) => d.code)).toEqual([
      "DXCC",
      "IOTA",
      "WAS",
    ]);
  });

  it("takes the valid bands of the award, else the bands worked", () => {
    const r = result([
      ["40m", 2],
      ["20m", 0],
      ["10m", 1],
    ]);
    expect(bandColumns({ code: "X", name: "", valid_bands: [" 20M", "20m", "", "15m"] }, r)).toEqual(["20m", "15m"]);
    expect(bandColumns({ code: "X", name: "", valid_bands: [] }, r)).toEqual(["40m", "10m"]);
    expect(bandColumns(undefined, undefined)).toEqual([]);
  });

  it("marks confirmed over worked", () => {
    const ref = {
      ref: "CA",
      worked: true,
      confirmed: true,
      validated: false,
      bands: ["20m", "40m"],
      confirmed_bands: ["40m"],
    };
    expect(["20m", "40m", "15m"].map((b) => cellMark(ref, b))).toEqual(["W", "C", ""]);
  });

  it("shows the QTH, else the notes", () => {
    const q = (extra: Record<string, unknown>) => ({ id: 1, callsign: "K1ABC", qso_date: "", band: "", mode: "", ...extra }) as QSO;
    expect(qthOrNotes(q({ qth: "Boston", notes: "n" }))).toBe("Boston");
    expect(qthOrNotes(q({ qth: "  ", notes: "park" }))).toBe("park");
    expect(qthOrNotes(q({}))).toBe("");
  });
});
