// The statistics view's choices turned into the five values GetLogStats
// takes, and the chart series drawn from its answer.

export type Period = "all" | "ytd" | "12m" | "30d" | "custom";
export const PERIODS: readonly Period[] = ["all", "ytd", "12m", "30d", "custom"];

export interface StatsChoice {
  period: Period;
  /** The custom period's dates, YYYY-MM-DD, either may be empty. */
  from: string;
  to: string;
  /** "" for every operator. */
  operator: string;
  /** A contest run as "ID|year", or "" for none. */
  run: string;
}

export const DEFAULT_CHOICE: StatsChoice = { period: "all", from: "", to: "", operator: "", run: "" };

export interface StatsQuery {
  from: string;
  to: string;
  contestId: string;
  year: number;
  operator: string;
}

function day(d: Date): string {
  return d.toISOString().slice(0, 10);
}

/**
 * The query of a choice at `now`: a contest run sets the contest and its
 * year and leaves the dates out; the periods give a from date (UTC) and no
 * to date; a custom period its two dates.
 */
export function queryOf(c: StatsChoice, now: Date): StatsQuery {
  const base = { contestId: "", year: 0, operator: c.operator };
  const sep = c.run.lastIndexOf("|");
  if (c.run && sep > 0) {
    const year = Number(c.run.slice(sep + 1));
    return { ...base, from: "", to: "", contestId: c.run.slice(0, sep), year: Number.isInteger(year) ? year : 0 };
  }
  const y = now.getUTCFullYear();
  switch (c.period) {
    case "ytd":
      return { ...base, from: `${y}-01-01`, to: "" };
    case "12m": {
      const d = new Date(Date.UTC(y, now.getUTCMonth() - 12, now.getUTCDate()));
      // 29 February a year on is 1 March: the month before holds no such day.
      if (d.getUTCDate() !== now.getUTCDate()) d.setUTCDate(0);
      return { ...base, from: day(d), to: "" };
    }
    case "30d":
      return { ...base, from: day(new Date(now.getTime() - 30 * 86_400_000)), to: "" };
    case "custom":
      return { ...base, from: c.from, to: c.to };
    default:
      return { ...base, from: "", to: "" };
  }
}

export interface Bucket {
  key: string;
  count: number;
}

/**
 * The series over the period: by day up to 62 days, by ISO week up to about
 * a year and a half, by month up to ten years, else by year; the name
 * tells the chart's heading.
 */
export function windowSeries(s: {
  by_day_win: Bucket[];
  by_week_win: Bucket[];
  by_month_win: Bucket[];
  by_year_win: Bucket[];
}): { unit: "day" | "week" | "month" | "year"; buckets: Bucket[] } {
  if (s.by_day_win.length > 0 && s.by_day_win.length <= 62) return { unit: "day", buckets: s.by_day_win };
  if (s.by_week_win.length > 0 && s.by_week_win.length <= 80) return { unit: "week", buckets: s.by_week_win };
  if (s.by_month_win.length > 0 && s.by_month_win.length <= 120) return { unit: "month", buckets: s.by_month_win };
  return { unit: "year", buckets: s.by_year_win };
}

/** "2 h 05 min" style parts of a number of minutes. */
export function hoursMinutes(minutes: number): { h: number; m: string } {
  const total = Math.max(0, Math.round(minutes));
  return { h: Math.floor(total / 60), m: String(total % 60).padStart(2, "0") };
}
