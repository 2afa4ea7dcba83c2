import { useT } from "../../core/i18n/LanguageProvider";
import type { AwardStats } from "./model";

// A row's label from the core: its status, then its mode class ("WORKED CW").
function rowLabel(t: ReturnType<typeof useT>, label: string): string {
  return label
    .split(" ")
    .map((word) => {
      const key = `awards.stat.${word}`;
      const text = t(key);
      return text === key ? word : text;
    })
    .join(" ");
}

/** The twelve rows of distinct references per band column. */
export function StatsTable({ stats }: { stats: AwardStats }) {
  const t = useT();
  return (
    <div className="min-h-0 flex-1 overflow-auto" data-award-stats={stats.code}>
      <table className="text-right text-xs tabular-nums">
        <thead>
          <tr className="border-b border-border text-muted-foreground">
            <th className="sticky left-0 bg-background px-2 py-1 text-left">{t("awards.statsStatus")}</th>
            {stats.bands.map((b) => (
              <th key={b} className="px-1.5 py-1">
                {b}
              </th>
            ))}
            <th className="px-2 py-1">{t("awards.statsTotal")}</th>
            <th className="px-2 py-1">{t("awards.statsSlots")}</th>
          </tr>
        </thead>
        <tbody>
          {stats.rows.map((r) => (
            <tr key={r.label} className="border-b border-border/50" data-stat-row={r.label}>
              <th className="sticky left-0 bg-background px-2 py-1 text-left font-medium whitespace-nowrap">{rowLabel(t, r.label)}</th>
              {r.cells.map((n, i) => (
                <td key={stats.bands[i]} className={`px-1.5 py-1 ${n === 0 ? "text-muted-foreground/50" : ""}`}>
                  {n}
                </td>
              ))}
              <td className="px-2 py-1 font-semibold" data-stat-total>
                {r.total}
              </td>
              <td className="px-2 py-1" data-stat-grand-total>
                {r.grand_total}
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}
