import { useEffect, useMemo, useState, type ReactNode } from "react";

import { call, errorText } from "../../bridge";
import { useT } from "../../core/i18n/LanguageProvider";
import { formatDate } from "../../dates";
import { useDateFormat } from "../../core/shell/DateFormatProvider";
import { DateInput } from "../../core/shell/DateInputs";
import { BarChart } from "./BarChart";
import { DEFAULT_CHOICE, hoursMinutes, PERIODS, queryOf, windowSeries, type Bucket, type Period, type StatsChoice } from "./model";

interface Stats {
  total: number;
  unique_calls: number;
  entities: number;
  continents: number;
  first_qso: string;
  last_qso: string;
  confirmed_lotw: number;
  confirmed_eqsl: number;
  confirmed_qsl: number;
  confirmed_any: number;
  by_mode: Bucket[];
  by_band: Bucket[];
  by_band_category: { band: string; cw: number; phone: number; data: number; total: number }[];
  by_operator: Bucket[];
  by_station: Bucket[];
  by_continent: Bucket[];
  top_entities: Bucket[];
  by_year: Bucket[];
  by_month12: Bucket[];
  by_day30: Bucket[];
  by_day_win: Bucket[];
  by_week_win: Bucket[];
  by_month_win: Bucket[];
  by_year_win: Bucket[];
  by_hour_of_day: Bucket[];
  by_weekday: Bucket[];
  window_hours: number;
  avg_per_hour: number;
  avg_per_active: number;
  on_air_minutes: number;
  off_air_minutes: number;
  peak_hour_key: string;
  peak_hour_count: number;
  best_60: number;
  gaps: { start: string; end: string; minutes: number }[];
  rate: Bucket[];
  rate_ops: string[];
  rate_by_op: number[][];
}

interface ContestRun {
  id: string;
  year: number;
  count: number;
}

const SELECT = "rounded border border-input bg-background px-2 py-1 text-sm";

/** The numbers of the log's English grouping: 12,345. */
const num = (n: number) => Math.round(n).toLocaleString("en-US");

/** The Statistics tab: the log's figures for a period, an operator or a contest run. */
export function StatsView() {
  const t = useT();
  const { format } = useDateFormat();
  // Instants in the date display the operator chose, with the UTC time.
  const when = (rfc3339: string) => formatDate(rfc3339, format);
  const [choice, setChoice] = useState<StatsChoice>(DEFAULT_CHOICE);
  const [operators, setOperators] = useState<string[]>([]);
  const [runs, setRuns] = useState<ContestRun[]>([]);
  const [stats, setStats] = useState<Stats | null>(null);
  const [error, setError] = useState("");
  const [loading, setLoading] = useState(false);

  useEffect(() => {
    call("GetOperators").then((v: unknown) => setOperators(Array.isArray(v) ? (v as string[]) : []), () => setOperators([]));
    call("GetContestRuns").then((v: unknown) => setRuns(Array.isArray(v) ? (v as ContestRun[]) : []), () => setRuns([]));
  }, []);

  const query = useMemo(() => queryOf(choice, new Date()), [choice]);
  const load = () => {
    let live = true;
    setLoading(true);
    call("GetLogStats", query.from, query.to, query.contestId, query.year, query.operator)
      .then(
        (s: Stats) => {
          if (!live) return;
          setStats(s);
          setError("");
        },
        (err) => live && setError(errorText(err)),
      )
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  };
  useEffect(load, [query]);

  const set = (patch: Partial<StatsChoice>) => setChoice((c) => ({ ...c, ...patch }));
  const series = stats ? windowSeries(stats) : null;
  const weekdays = useMemo(() => (stats ? stats.by_weekday.map((b) => ({ ...b, key: t(`stats.day.${b.key}`) })) : []), [stats, t]);
  const rateStack = useMemo(
    () => (stats && stats.rate_ops.length > 1 ? { names: stats.rate_ops, values: stats.rate_by_op } : undefined),
    [stats],
  );

  return (
    <div className="flex h-full flex-col gap-2 overflow-auto p-2" data-testid="stats-view" data-loading={loading ? "1" : "0"}>
      <div className="flex flex-wrap items-end gap-2 text-sm">
        <label className="flex flex-col text-xs text-muted-foreground">
          {t("stats.period")}
          <select
            className={SELECT}
            value={choice.run ? "" : choice.period}
            data-testid="stats-period"
            onChange={(e) => set({ period: e.target.value as Period, run: "" })}
          >
            {choice.run && <option value="">{t("stats.byRun")}</option>}
            {PERIODS.map((p) => (
              <option key={p} value={p}>
                {t(`stats.period.${p}`)}
              </option>
            ))}
          </select>
        </label>
        {choice.period === "custom" && !choice.run && (
          <>
            <label className="flex flex-col text-xs text-muted-foreground">
              {t("stats.from")}
              <DateInput className={`${SELECT} w-32`} name="stats-from" value={choice.from.replaceAll("-", "")} onChange={(v) => set({ from: dashed(v) })} />
            </label>
            <label className="flex flex-col text-xs text-muted-foreground">
              {t("stats.to")}
              <DateInput className={`${SELECT} w-32`} name="stats-to" value={choice.to.replaceAll("-", "")} onChange={(v) => set({ to: dashed(v) })} />
            </label>
          </>
        )}
        <label className="flex flex-col text-xs text-muted-foreground">
          {t("stats.operator")}
          <select className={SELECT} value={choice.operator} data-testid="stats-operator" onChange={(e) => set({ operator: e.target.value })}>
            <option value="">{t("stats.allOperators")}</option>
            {operators.map((o) => (
              <option key={o} value={o}>
                {o === "—" ? t("stats.noOperator") : o}
              </option>
            ))}
          </select>
        </label>
        <label className="flex flex-col text-xs text-muted-foreground">
          {t("stats.contest")}
          <select className={SELECT} value={choice.run} data-testid="stats-run" onChange={(e) => set({ run: e.target.value })}>
            <option value="">{t("stats.noContest")}</option>
            {runs.map((r) => (
              <option key={`${r.id}|${r.year}`} value={`${r.id}|${r.year}`}>
                {t("stats.run", { id: r.id, year: r.year, n: num(r.count) })}
              </option>
            ))}
          </select>
        </label>
        <button type="button" className="rounded border border-border px-2 py-1 hover:bg-accent" onClick={load}>
          {t("stats.refresh")}
        </button>
      </div>
      {error && (
        <p role="alert" className="text-sm text-danger">
          {error}
        </p>
      )}
      {stats && stats.total === 0 && <p className="text-sm text-muted-foreground">{t("stats.none")}</p>}
      {stats && stats.total > 0 && (
        <>
          <div className="grid grid-cols-[repeat(auto-fill,minmax(150px,1fr))] gap-2" data-testid="stats-totals">
            <Figure label={t("stats.total")} value={num(stats.total)} id="total" />
            <Figure label={t("stats.uniqueCalls")} value={num(stats.unique_calls)} id="unique" />
            <Figure label={t("stats.entities")} value={num(stats.entities)} id="entities" />
            <Figure label={t("stats.continents")} value={num(stats.continents)} id="continents" />
            <Figure label={t("stats.confirmedAny")} value={num(stats.confirmed_any)} id="confirmed" />
            <Figure label={t("stats.confirmedLotw")} value={num(stats.confirmed_lotw)} id="lotw" />
            <Figure label={t("stats.confirmedQsl")} value={num(stats.confirmed_qsl)} id="qsl" />
            <Figure label={t("stats.confirmedEqsl")} value={num(stats.confirmed_eqsl)} id="eqsl" />
          </div>
          <Section title={t("stats.rateTitle")}>
            <div className="grid grid-cols-[repeat(auto-fill,minmax(150px,1fr))] gap-2" data-testid="stats-rate">
              <Figure label={t("stats.avgPerHour")} value={stats.avg_per_hour.toFixed(1)} id="avg" />
              <Figure label={t("stats.avgPerActive")} value={stats.avg_per_active.toFixed(1)} id="avg-active" />
              <Figure label={t("stats.best60")} value={num(stats.best_60)} id="best60" />
              <Figure
                label={t("stats.peakHour")}
                value={
                  stats.peak_hour_key
                    ? t("stats.peakValue", { hour: when(`${stats.peak_hour_key.replace(" ", "T")}:00:00Z`), n: num(stats.peak_hour_count) })
                    : "—"
                }
                id="peak"
              />
              <Figure label={t("stats.onAir")} value={t("stats.hm", hoursMinutes(stats.on_air_minutes))} id="on-air" />
              <Figure label={t("stats.offAir")} value={t("stats.hm", hoursMinutes(stats.off_air_minutes))} id="off-air" />
            </div>
            {stats.rate.length > 0 && (
              <BarChart buckets={stats.rate} stacked={rateStack} title={t("stats.chart.rate")} testId="stats-chart-rate" />
            )}
            {stats.gaps.length > 0 && (
              <Table
                title={t("stats.gaps")}
                testId="stats-gaps"
                rows={stats.gaps.map((g) => [`${when(g.start)} → ${when(g.end)}`, t("stats.hm", hoursMinutes(g.minutes))])}
              />
            )}
          </Section>
          <div className="grid grid-cols-1 gap-2 lg:grid-cols-2">
            <BarChart buckets={stats.by_band} title={t("stats.chart.band")} testId="stats-chart-band" />
            <BarChart buckets={stats.by_mode} title={t("stats.chart.mode")} testId="stats-chart-mode" />
            {series && series.buckets.length > 0 && (
              <BarChart buckets={series.buckets} title={t(`stats.chart.series.${series.unit}`)} testId="stats-chart-series" />
            )}
            <BarChart buckets={stats.by_year} title={t("stats.chart.year")} testId="stats-chart-year" />
            <BarChart buckets={stats.by_hour_of_day} title={t("stats.chart.hour")} testId="stats-chart-hour" />
            <BarChart buckets={weekdays} title={t("stats.chart.weekday")} testId="stats-chart-weekday" />
          </div>
          <div className="grid grid-cols-1 gap-2 md:grid-cols-2 xl:grid-cols-4">
            <Table
              title={t("stats.bandCategories")}
              testId="stats-band-categories"
              head={[t("stats.band"), t("stats.cw"), t("stats.phone"), t("stats.data"), t("stats.total")]}
              rows={stats.by_band_category.map((b) => [b.band, num(b.cw), num(b.phone), num(b.data), num(b.total)])}
            />
            <Table title={t("stats.byContinent")} testId="stats-continents" rows={stats.by_continent.map((b) => [b.key === "Unknown" ? t("stats.unknown") : b.key, num(b.count)])} />
            <Table title={t("stats.topEntities")} testId="stats-entities" rows={stats.top_entities.map((b) => [b.key, num(b.count)])} />
            <Table
              title={t("stats.byOperator")}
              testId="stats-operators"
              rows={[
                ...stats.by_operator.map((b) => [b.key === "—" ? t("stats.noOperator") : b.key, num(b.count)]),
                ...stats.by_station.map((b) => [t("stats.stationRow", { call: b.key }), num(b.count)]),
              ]}
            />
          </div>
        </>
      )}
    </div>
  );
}

function dashed(yyyymmdd: string): string {
  return yyyymmdd.length === 8 ? `${yyyymmdd.slice(0, 4)}-${yyyymmdd.slice(4, 6)}-${yyyymmdd.slice(6)}` : "";
}

function Figure({ label, value, id }: { label: string; value: string; id: string }) {
  return (
    <div className="rounded border border-border bg-card px-3 py-2" data-stat={id}>
      <div className="text-[10px] tracking-wide text-muted-foreground uppercase">{label}</div>
      <div className="font-mono text-lg font-semibold" data-stat-value="">
        {value}
      </div>
    </div>
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-2">
      <h3 className="text-sm font-semibold">{title}</h3>
      {children}
    </section>
  );
}

function Table({ title, head, rows, testId }: { title: string; head?: string[]; rows: string[][]; testId: string }) {
  return (
    <div className="rounded border border-border bg-card p-2" data-testid={testId}>
      <h4 className="mb-1 text-xs font-semibold">{title}</h4>
      <table className="w-full text-xs">
        {head && (
          <thead className="text-left text-muted-foreground">
            <tr>
              {head.map((h) => (
                <th key={h} className="px-1">
                  {h}
                </th>
              ))}
            </tr>
          </thead>
        )}
        <tbody>
          {rows.map((r, i) => (
            <tr key={i} className="border-t border-border">
              {r.map((c, j) => (
                <td key={j} className={`px-1 ${j > 0 ? "text-right font-mono" : ""}`}>
                  {c}
                </td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}
