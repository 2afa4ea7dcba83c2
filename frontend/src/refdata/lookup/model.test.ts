import { describe, expect, it } from "vitest";

import { dropFilled, fillEmpty, filledBy, lookupDetails, progressShown, testOutcome, type LookupAnswer } from "./model";

const answer: LookupAnswer = {
  callsign: "Q1ABC",
  name: "Ann <b>Lee</b>",
  qth: "Springfield",
  grid: "fn31pr",
  country: "Utopia",
  state: "NY",
  dxcc: 291,
  cqz: 0,
  lat: 0,
  lon: 0,
  source: "qrz",
};

describe("callsign lookup on the page", () => {
  it("words a credentials test by name, else country, else no name", () => {
    expect(testOutcome(answer, "no name")).toBe("OK — Q1ABC (Ann <b>Lee</b>)");
    expect(testOutcome({ ...answer, name: "  " }, "no name")).toBe("OK — Q1ABC (Utopia)");
    expect(testOutcome({ callsign: "Q1ABC", source: "qrz" }, "no name")).toBe("OK — Q1ABC (no name)");
  });

  it("fills only the empty fields of the strip", () => {
    const form = { callsign: "Q1ABC", name: "Typed", qth: "", grid: " ", country: "" };
    expect(fillEmpty(form, answer)).toEqual({ callsign: "Q1ABC", name: "Typed", qth: "Springfield", grid: "FN31PR", country: "Utopia" });
    expect(fillEmpty(form, { callsign: "Q1ABC", source: "cache" })).toEqual(form);
  });

  it("empties, once the call changes, only the fields still holding what the answer filled", () => {
    const before = { callsign: "DL5AAA", name: "Typed", qth: "", grid: "", country: "" };
    const after = fillEmpty(before, { ...answer, name: "Hans" });
    const filled = filledBy(before, after);
    expect(filled).toEqual({ qth: "Springfield", grid: "FN31PR", country: "Utopia" });
    // The operator corrected the locator by hand afterwards.
    const edited = { ...after, callsign: "JA1AAA", grid: "PM95" };
    expect(dropFilled(edited, filled)).toEqual({ callsign: "JA1AAA", name: "Typed", qth: "", grid: "PM95", country: "" });
    expect(dropFilled(edited, {})).toEqual(edited);
  });

  it("adds the details the answer has, a position only when not 0/0", () => {
    expect(lookupDetails(answer)).toEqual({ state: "NY", dxcc: 291 });
    expect(lookupDetails({ ...answer, lat: 40.5, lon: 0 })).toMatchObject({ lat: 40.5, lon: 0 });
    expect(lookupDetails(null)).toEqual({});
  });

  it("shows the bulk progress while contacts remain", () => {
    const p = (processed: number, total: number) => ({ op: "qrz", processed, total, call: "" });
    expect([p(0, 3), p(2, 3), p(3, 3), p(0, 0)].map(progressShown)).toEqual([true, true, false, false]);
    expect(progressShown(null)).toBe(false);
  });
});
