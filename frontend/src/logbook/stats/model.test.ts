import { describe, expect, it } from "vitest";

import { DEFAULT_CHOICE, hoursMinutes, queryOf, windowSeries } from "./model";

const NOW = new Date("2024-05-20T13:45:00Z");

describe("statistics query", () => {
  it.each([
    ["all", "", ""],
    ["ytd", "2024-01-01", ""],
    ["12m", "2023-05-20", ""],
    ["30d", "2024-04-20", ""],
  ] as const)("period %s reads from %s", (period, from, to) => {
    expect(queryOf({ ...DEFAULT_CHOICE, period }, NOW)).toEqual({ from, to, contestId: "", year: 0, operator: "" });
  });

  it("keeps 29 February a year back inside February", () => {
    expect(queryOf({ ...DEFAULT_CHOICE, period: "12m" }, new Date("2025-02-28T10:00:00Z")).from).toBe("2024-02-28");
    expect(queryOf({ ...DEFAULT_CHOICE, period: "12m" }, new Date("2024-02-29T10:00:00Z")).from).toBe("2023-02-28");
  });

  it("takes the custom dates and the operator as chosen", () => {
    expect(queryOf({ ...DEFAULT_CHOICE, period: "custom", from: "2024-03-01", to: "2024-03-31", operator: "F4TST" }, NOW)).toEqual({
      from: "2024-03-01",
      to: "2024-03-31",
      contestId: "",
      year: 0,
      operator: "F4TST",
    });
  });

  it("lets a contest run replace the dates with its contest and year", () => {
    const q = queryOf({ ...DEFAULT_CHOICE, period: "ytd", run: "CQ-WW-CW|2023", operator: "—" }, NOW);
    expect(q).toEqual({ from: "", to: "", contestId: "CQ-WW-CW", year: 2023, operator: "—" });
    // A contest id holding the separator keeps it.
    expect(queryOf({ ...DEFAULT_CHOICE, run: "A|B|2022" }, NOW).contestId).toBe("A|B");
  });
});

describe("statistics series", () => {
  const b = (n: number) => Array.from({ length: n }, (_, i) => ({ key: String(i), count: i }));
  it.each([
    [30, 5, 1, 1, "day"],
    [200, 30, 7, 1, "week"],
    [900, 130, 30, 3, "month"],
    [750, 750, 200, 20, "year"],
  ] as const)("%d days of window draw by %s", (days, weeks, months, years, unit) => {
    const s = windowSeries({ by_day_win: b(days), by_week_win: b(weeks), by_month_win: b(months), by_year_win: b(years) });
    expect(s.unit).toBe(unit);
  });

  it("writes minutes as hours and minutes", () => {
    expect(hoursMinutes(125)).toEqual({ h: 2, m: "05" });
    expect(hoursMinutes(-3)).toEqual({ h: 0, m: "00" });
  });
});
