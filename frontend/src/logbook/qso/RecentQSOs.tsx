import { Filter, RefreshCw } from "lucide-react";
import { useEffect, useRef, useState } from "react";

import { lastImport } from "../../interchange/adif/lastImport";
import { useT } from "../../core/i18n/LanguageProvider";
import { QSO_GRID } from "../../core/prefs/gridState";
import type { LogbookController } from "./controller";
import { thousands } from "./format";
import { wireConditions } from "./filterFields";
import { QsoGrid, type FilterInfo } from "./QsoGrid";
import { FILTERED_LIMIT, limitReached, tooManyMatches } from "./query";
import { useStore } from "./store";

const SEARCH_DELAY_MS = 250;
const LIMIT_DELAY_MS = 600;

/** The "Recent QSOs" tab: quick search, the log grid and its footer. */
export function RecentQSOs({ controller }: { controller: LogbookController }) {
  const t = useT();
  const log = useStore(controller.log);
  const imported = useStore(lastImport).result;
  const ctx = useStore(controller.context);
  const [search, setSearch] = useState(log.filter.quick);
  const [maxText, setMaxText] = useState(String(log.limit));
  const [colFilter, setColFilter] = useState<FilterInfo>({ active: false, left: 0 });
  const searchTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const limitTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  // The search box follows a filter cleared elsewhere (menu, footer link).
  useEffect(() => setSearch(log.filter.quick), [log.filter.quick]);
  useEffect(() => setMaxText(String(log.limit)), [log.limit]);
  useEffect(
    () => () => {
      if (searchTimer.current) clearTimeout(searchTimer.current);
      if (limitTimer.current) clearTimeout(limitTimer.current);
      controller.setSelected([]);
    },
    [controller],
  );

  const onSearch = (text: string) => {
    setSearch(text);
    if (searchTimer.current) clearTimeout(searchTimer.current);
    searchTimer.current = setTimeout(() => controller.setQuick(text), SEARCH_DELAY_MS);
  };

  const commitLimit = (text: string) => {
    if (limitTimer.current) clearTimeout(limitTimer.current);
    const n = Number(text);
    if (Number.isSafeInteger(n) && n >= 1 && n !== log.limit) controller.setLimit(n);
  };

  const onMax = (text: string) => {
    setMaxText(text);
    if (limitTimer.current) clearTimeout(limitTimer.current);
    limitTimer.current = setTimeout(() => commitLimit(text), LIMIT_DELAY_MS);
  };

  const conditionCount = wireConditions(log.filter.conditions).length;
  const filterActive = log.filter.quick.trim() !== "" || conditionCount > 0;
  const total = log.total ?? 0;
  const facts = { rows: log.rows.length, total, matches: log.matches, filtered: log.filtered, limit: log.limit };

  return (
    <div className="flex h-full min-h-0 flex-col" data-view="recent-qsos">
      <div className="flex shrink-0 items-center gap-2 px-2 py-1.5">
        <input
          type="search"
          value={search}
          onChange={(e) => onSearch(e.target.value)}
          placeholder={t("rqg.search")}
          aria-label={t("rqg.search")}
          className="w-64 rounded border border-input bg-background px-2 py-1 text-sm"
        />
        <button
          type="button"
          onClick={() => void controller.reload()}
          className="flex items-center gap-1 rounded border border-border px-2 py-1 text-sm hover:bg-accent"
        >
          <RefreshCw size={14} aria-hidden="true" className={log.loading ? "animate-spin" : ""} />
          {t("rqg.refresh")}
        </button>
      </div>
      {imported && (
        <div role="status" data-import-banner="" className="mx-2 mb-1.5 flex shrink-0 items-center gap-3 rounded border border-border bg-accent/40 px-2 py-1 text-sm">
          <span className="min-w-0 flex-1">
            {t("rqg.importBanner", {
              total: thousands(imported.total),
              imported: thousands(imported.imported),
              updated: thousands(imported.updated),
              duplicates: thousands(imported.duplicates),
              skipped: thousands(imported.skipped),
            })}
          </span>
          <button type="button" onClick={() => lastImport.set({ result: null })} className="rounded px-1.5 text-xs hover:bg-accent">
            {t("rqg.importBannerClose")}
          </button>
        </div>
      )}
      <div className="min-h-0 flex-1">
        <QsoGrid
          name="log"
          rows={log.rows}
          gridKey={QSO_GRID}
          toolbar="full"
          awardDefs={ctx.awardDefs}
          stationLocator={ctx.locator}
          selectionEpoch={log.selectionEpoch}
          onSelection={(ids) => controller.setSelected(ids)}
          onOpen={(id) => void controller.edit(id)}
          onContextMenu={(ids, x, y) => controller.openMenu(ids, x, y, true)}
          onFilterInfo={setColFilter}
        />
      </div>
      <footer className="flex shrink-0 flex-wrap items-center gap-3 border-t border-border bg-card px-2 py-1.5 text-xs" data-log-footer="">
        <button
          type="button"
          onClick={() => controller.openDialog({ kind: "filter" })}
          className={`flex items-center gap-1 rounded border px-2 py-0.5 ${filterActive ? "border-primary bg-primary text-primary-foreground" : "border-border hover:bg-accent"}`}
          data-filter-active={filterActive ? "1" : "0"}
        >
          <Filter size={12} aria-hidden="true" />
          {t("rqg.filters")}
          {conditionCount > 0 && (
            <span className="rounded-full bg-background px-1.5 text-[10px] text-foreground" data-condition-count={conditionCount}>
              {conditionCount}
            </span>
          )}
        </button>
        {filterActive && (
          <button type="button" className="text-primary hover:underline" onClick={() => controller.clearFilter()}>
            {t("rqg.clear")}
          </button>
        )}
        <span data-count-line="" className="text-muted-foreground">
          {log.filtered
            ? t("rqg.showingFiltered", { rows: thousands(log.rows.length), matches: thousands(log.matches), total: thousands(total) })
            : t("rqg.showingOf", { rows: thousands(log.rows.length), total: thousands(total) })}
          {colFilter.active && (
            <span className="ml-2" data-column-filter-line="">
              {t("rqg.columnFilter", { left: thousands(colFilter.left), loaded: thousands(log.rows.length) })}
            </span>
          )}
        </span>
        <span className="flex-1" />
        {tooManyMatches(facts) && (
          <span role="status" className="text-warning" data-too-many="">
            {t("rqg.tooMany", { matches: thousands(log.matches), shown: thousands(FILTERED_LIMIT) })}
          </span>
        )}
        {limitReached(facts) && (
          <span role="status" className="text-warning" data-limit-reached="">
            {t("rqg.limitReached")}
          </span>
        )}
        <label className="flex items-center gap-1">
          {t("rqg.max")}
          <input
            type="number"
            min={1}
            step={100}
            value={maxText}
            onChange={(e) => onMax(e.target.value)}
            onBlur={(e) => commitLimit(e.target.value)}
            onKeyDown={(e) => e.key === "Enter" && commitLimit((e.target as HTMLInputElement).value)}
            className="w-24 rounded border border-input bg-background px-1 py-0.5"
            aria-label={t("rqg.max")}
          />
        </label>
        <button
          type="button"
          disabled={total === 0}
          onClick={() => controller.setLimit(total)}
          className="rounded border border-border px-2 py-0.5 hover:bg-accent disabled:opacity-50"
        >
          {t("rqg.all", { total: thousands(total) })}
        </button>
      </footer>
    </div>
  );
}
