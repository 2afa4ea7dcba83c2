import { describe, expect, it } from "vitest";

import { dateFormatOf, formatDate } from "./dates";

describe("date display", () => {
  it("shows one moment in each of the three forms, in UTC", () => {
    const cases: [string | Date, string, string, string][] = [
      ["2026-07-30T14:25:00Z", "2026-07-30 14:25", "30-07-2026 14:25", "07-30-2026 14:25"],
      [new Date(Date.UTC(2026, 6, 30, 14, 25, 59)), "2026-07-30 14:25", "30-07-2026 14:25", "07-30-2026 14:25"],
      // Another zone is shown in UTC: 01:10 in Paris on 1 Jan is 31 Dec in UTC.
      ["2026-01-01T01:10:00+02:00", "2025-12-31 23:10", "31-12-2025 23:10", "12-31-2025 23:10"],
      // Without a zone a stored time is UTC already.
      ["2026-03-04 05:06:07", "2026-03-04 05:06", "04-03-2026 05:06", "03-04-2026 05:06"],
      ["20260730", "2026-07-30", "30-07-2026", "07-30-2026"],
      ["2026-07-30", "2026-07-30", "30-07-2026", "07-30-2026"],
    ];
    for (const [value, iso, fr, us] of cases) {
      expect([formatDate(value, "iso"), formatDate(value, "fr"), formatDate(value, "us")], String(value)).toEqual([iso, fr, us]);
    }
  });

  it("leaves any other text as it is", () => {
    for (const text of ["", "yesterday", "2026-7-30", "2026073", "2026-13-45T99:99"]) {
      expect(formatDate(text, "fr")).toBe(text);
    }
    expect(formatDate(null, "iso")).toBe("");
  });

  it("reads any stored value but \"fr\" and \"us\" as the standard form", () => {
    expect(["fr", "us", "iso", "", null, "FR", "de"].map((v) => dateFormatOf(v))).toEqual(["fr", "us", "iso", "iso", "iso", "iso", "iso"]);
  });
});
