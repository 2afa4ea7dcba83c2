import { describe, expect, it } from "vitest";

import { applyPicks, overrideText, pickableOf, withEarned } from "./awardPicks";
import type { QSO } from "./types";

const base: QSO = { id: 7, callsign: "K1ABC", qso_date: "2024-05-01T10:00:00Z", band: "20m", mode: "CW" };
const fields: Record<string, string> = {
  POTA: "pota_ref", SOTA: "sota_ref", IOTA: "iota", WAS: "state", USACA: "us_county", WWFF: "wwff", DDFM: "note", H26: "comment",
};
const fieldOf = (code: string) => fields[code];

describe("award picks", () => {
  it("offers the pickable references once", () => {
    const refs = [
      { code: "POTA", ref: "k-0001", pickable: true },
      { code: "DXCC", ref: "291", pickable: false },
      { code: "pota", ref: "K-0001", pickable: true },
    ];
    expect(pickableOf(refs)).toEqual(["POTA@K-0001"]);
    expect(withEarned(["WAS@MA"], refs)).toEqual(["WAS@MA", "POTA@K-0001"]);
  });

  it("writes the picks, keeping entries that name no award", () => {
    expect(overrideText("WAJA@01; loose ;@X", ["POTA@K-0001", "WAS@MA"])).toBe("loose;@X;POTA@K-0001;WAS@MA");
    expect(overrideText("WAJA@01", [])).toBe("");
  });

  it("copies each pick into its award's field", () => {
    const rec = { ...base, pota_ref: "K-0002", notes: "worked D01 too", extras: { APP_KARVEX_AWARDREFS: "WAJA@01", MY_FISTS: "7" } };
    const out = applyPicks(rec, ["POTA@K-0001", "POTA@K-0002", "SOTA@W1/HA-001", "IOTA@NA-001", "WAS@MA", "USACA@MA/SUFFOLK", "WWFF@KFF-0001", "DDFM@D01", "H26@EA-1"], fieldOf);
    expect(out.pota_ref).toBe("K-0002,K-0001");
    expect(out.sota_ref).toBe("W1/HA-001");
    expect(out.iota).toBe("NA-001");
    expect(out.state).toBe("MA");
    expect(out.cnty).toBe("SUFFOLK");
    expect(out.notes).toBe("worked D01 too");
    expect(out.comment).toBe("EA-1");
    expect(out.extras).toEqual({
      APP_KARVEX_AWARDREFS: "POTA@K-0001;POTA@K-0002;SOTA@W1/HA-001;IOTA@NA-001;WAS@MA;USACA@MA/SUFFOLK;WWFF@KFF-0001;DDFM@D01;H26@EA-1",
      MY_FISTS: "7",
      WWFF_REF: "KFF-0001",
    });
  });

  it("drops the key, and empty extras, when nothing is picked", () => {
    const out = applyPicks({ ...base, extras: { APP_KARVEX_AWARDREFS: "POTA@K-0001" } }, [], fieldOf);
    expect(out.extras).toBeUndefined();
  });
});
