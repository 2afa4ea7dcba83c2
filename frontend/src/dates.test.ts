import { describe, expect, it } from "vitest";

import { dateFormatOf, datePattern, formatDate, parseDate, parseDateTime, type DateFormat } from "./dates";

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

describe("dates typed by the user", () => {
  it("are read in the display form, or year first, with a 24-hour time", () => {
    const cases: [string, DateFormat, string | null][] = [
      ["30-07-2026 14:25", "fr", "2026-07-30T14:25"],
      ["30/07/2026 0905", "fr", "2026-07-30T09:05"],
      ["07-30-2026 23:59", "us", "2026-07-30T23:59"],
      ["2026-07-30 14:25", "iso", "2026-07-30T14:25"],
      ["2026-07-30 14:25", "fr", "2026-07-30T14:25"], // year first is never ambiguous
      ["2026-07-30T14:25", "us", "2026-07-30T14:25"],
      ["1.2.2026 7:05", "fr", "2026-02-01T07:05"],
      ["01-02-2026 10:00", "us", "2026-01-02T10:00"], // same text, the other order
      ["30-07-2026 14:25", "iso", null], // day first is not the iso form
      ["07-30-2026 14:25", "fr", null], // no 30th month
      ["29-02-2026 10:00", "fr", null], // no such day
      ["29-02-2028 10:00", "fr", "2028-02-29T10:00"],
      ["30-07-2026 24:00", "fr", null],
      ["30-07-2026 2:25 PM", "fr", null], // no 12-hour clock
      ["30-07-2026", "fr", null], // a time is needed
      ["30-07-26 14:25", "fr", null],
      ["", "iso", null],
    ];
    for (const [text, format, want] of cases) expect(parseDateTime(text, format), `${text} (${format})`).toBe(want);
  });

  it("come back in the form they are shown, and the placeholders say which", () => {
    for (const format of ["iso", "fr", "us"] as DateFormat[]) {
      const shown = formatDate("2026-07-30T14:25", format);
      expect(parseDateTime(shown, format)).toBe("2026-07-30T14:25");
      expect(parseDate(formatDate("20260730", format), format)).toBe("2026-07-30");
    }
    expect([datePattern("iso"), datePattern("fr"), datePattern("us")]).toEqual(["YYYY-MM-DD", "DD-MM-YYYY", "MM-DD-YYYY"]);
  });
});
