import { LoaderCircle } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";

import { call, errorText, on } from "../../bridge";
import { useT } from "../../core/i18n/LanguageProvider";
import type { LogbookController } from "../../logbook/qso/controller";
import { QsoGrid } from "../../logbook/qso/QsoGrid";
import { useStore } from "../../logbook/qso/store";
import type { QSO } from "../../logbook/qso/types";
import { HunterLogPanel } from "../../awards/pota/HunterLogPanel";
import { QSO_GRID_BASE, viewGridKey } from "../../core/prefs/gridState";
import { BUTTON, INPUT } from "../../core/settings/ui";
import { LogLines } from "./LogLines";
import {
  badgeOf,
  confirmationList,
  doneLine,
  downloadWindow,
  isUploadService,
  passesFilter,
  REPORT_FILTERS,
  reportDate,
  SENT_STATUSES,
  serviceChoices,
  serviceLabel,
  ZERO_STATS,
  type ConfirmationItem,
  type QslService,
  type ReportFilter,
  type SlotStats,
  type WindowChoice,
} from "./model";
import { PaperPanel, type GridProps } from "./PaperPanel";

const BADGE_CLASS = {
  danger: "bg-danger-muted text-danger-muted-foreground border-danger-border",
  warning: "bg-warning-muted text-warning-muted-foreground border-warning-border",
  info: "bg-info-muted text-info-muted-foreground border-info-border",
  caution: "bg-caution-muted text-caution-muted-foreground border-caution-border",
} as const;

/**
 * Lines of a run arrive in bursts (a run over a whole log writes one per
 * contact): they are gathered and shown once per frame.
 */
function useRunLog() {
  const [lines, setLines] = useState<string[]>([]);
  const pending = useRef<string[]>([]);
  const frame = useRef<number | null>(null);
  const flush = useCallback(() => {
    frame.current = null;
    if (pending.current.length === 0) return;
    const more = pending.current;
    pending.current = [];
    setLines((l) => l.concat(more));
  }, []);
  const append = useCallback(
    (line: string) => {
      pending.current.push(line);
      if (frame.current === null) frame.current = requestAnimationFrame(flush);
    },
    [flush],
  );
  const clear = useCallback(() => {
    pending.current = [];
    setLines([]);
  }, []);
  useEffect(
    () => () => {
      if (frame.current !== null) cancelAnimationFrame(frame.current);
    },
    [],
  );
  return { lines, append, clear };
}

/**
 * The candidates come a page at a time: the first small, so that it shows
 * at once on a log where thousands wait, the rest in larger pages.
 */
const FIRST_PAGE = 500;
const NEXT_PAGE = 10_000;
type PageCursor = { qso_date: string; id: number };
type CandidatePage = { rows: QSO[]; next: PageCursor | null };

/**
 * The QSL manager: uploads of what still waits for a service, downloads of
 * its confirmations with the report of what they newly confirm, paper
 * cards, and the POTA hunter log. Everything it changes goes through the
 * core; the runs report back through events, which this view hears for as
 * long as it exists, whoever started the run.
 */
export function QslManagerView({ controller }: { controller: LogbookController }) {
  const t = useT();
  const ctx = useStore(controller.context);
  const [service, setService] = useState<QslService>("lotw");
  const [callsign, setCallsign] = useState("");
  const [status, setStatus] = useState("R");
  const [candidates, setCandidates] = useState<QSO[]>([]);
  const [selected, setSelected] = useState<number[]>([]);
  const [selectAll, setSelectAll] = useState(0);
  const [searching, setSearching] = useState(false);
  const [searchErr, setSearchErr] = useState("");
  const [mode, setMode] = useState<"upload" | "confirmations">("upload");
  const [report, setReport] = useState<ConfirmationItem[]>([]);
  const [filter, setFilter] = useState<ReportFilter>("all");
  const log = useRunLog();
  const [logShown, setLogShown] = useState(false);
  const [working, setWorking] = useState(false);
  const [lastAction, setLastAction] = useState<"upload" | "download">("upload");
  const [windowChoice, setWindowChoice] = useState<WindowChoice>("last");
  const [since, setSince] = useState("");
  const [addNotFound, setAddNotFound] = useState(false);
  const [stats, setStats] = useState<SlotStats>(ZERO_STATS);

  const refreshStats = useCallback(() => void call("GetSlotStats").then((s: SlotStats) => s && setStats(s), () => {}), []);

  useEffect(() => {
    refreshStats();
    const offs = [
      on("qslmgr:log", (line) => log.append(String(line ?? ""))),
      on("qslmgr:done", (p) => {
        log.append(doneLine(p));
        setWorking(false);
        refreshStats();
      }),
      on("qslmgr:confirmations", (p) => {
        setReport(confirmationList(p));
        setMode("confirmations");
        refreshStats();
      }),
    ];
    return () => offs.forEach((off) => off());
  }, [log.append, refreshStats]);

  useEffect(() => {
    if (!isUploadService(service)) return;
    let live = true;
    call("UploadCallsign", service).then(
      (c) => live && setCallsign(String(c ?? "")),
      () => live && setCallsign(""),
    );
    return () => {
      live = false;
    };
  }, [service]);

  // Each search has a number: pages of an older one (or of one whose view
  // has gone) are dropped.
  const searchRun = useRef(0);
  useEffect(
    () => () => {
      searchRun.current++;
    },
    [],
  );

  const search = async () => {
    const run = ++searchRun.current;
    setSearching(true);
    setSearchErr("");
    try {
      let after: PageCursor = { qso_date: "", id: 0 };
      for (let first = true; ; first = false) {
        const page = (await call("FindQSOsForUploadPage", service, status, after.qso_date, after.id, first ? FIRST_PAGE : NEXT_PAGE)) as CandidatePage | null;
        if (run !== searchRun.current) return;
        const rows = Array.isArray(page?.rows) ? page.rows : [];
        if (first) {
          setCandidates(rows);
          setSelected([]);
          setMode("upload");
          setLogShown(false);
        } else {
          setCandidates((c) => c.concat(rows));
        }
        // Every row found is selected; the grid reports the selection of the
        // new rows once it holds them.
        setSelectAll((n) => n + 1);
        if (!page?.next) break;
        after = { qso_date: String(page.next.qso_date), id: Number(page.next.id) };
      }
    } catch (e) {
      if (run !== searchRun.current) return;
      setSearchErr(errorText(e));
      setCandidates([]);
      setSelected([]);
    } finally {
      if (run === searchRun.current) setSearching(false);
    }
  };

  const startRun = async (action: "upload" | "download", run: () => Promise<unknown>) => {
    log.clear();
    setWorking(true);
    setLastAction(action);
    setLogShown(true);
    try {
      await run();
    } catch (e) {
      log.append(`Error: ${errorText(e)}`);
      setWorking(false);
    }
  };
  const upload = () => selected.length > 0 && void startRun("upload", () => call("UploadQSOsManual", service, selected));
  const download = () =>
    void startRun("download", () => call("DownloadConfirmations", service, addNotFound, downloadWindow(windowChoice, since)));

  const toggleLog = () => {
    if (!logShown) return setLogShown(true);
    setLogShown(false);
    if (lastAction === "upload") void search();
  };

  const uploadSvc = isUploadService(service);
  const shownReport = report.filter((it) => passesFilter(it, filter));
  const label = serviceLabel(service, t);

  const grid = (props: GridProps) => (
    <QsoGrid
      name={props.gridKey}
      rows={props.rows}
      gridKey={viewGridKey(QSO_GRID_BASE, props.gridKey)}
      awardStorageName={props.gridKey}
      toolbar="columns"
      awardDefs={ctx.awardDefs}
      stationLocator={ctx.locator}
      selectAllSignal={props.selectAllSignal}
      onSelection={props.onSelection}
      onOpen={(id) => void controller.edit(id)}
      onContextMenu={(ids, x, y) => controller.openMenu(ids, x, y, false)}
    />
  );

  const body = () => {
    if (service === "paper") return <PaperPanel renderGrid={grid} />;
    if (service === "pota") return <HunterLogPanel onOpenQSO={(id) => void controller.edit(id)} />;
    if (logShown) return <LogLines lines={log.lines} working={working} />;
    if (mode === "confirmations") {
      if (report.length === 0) return <p className="p-3 text-sm text-muted-foreground">{t("qslmgr.noConfirmations")}</p>;
      if (shownReport.length === 0) return <p className="p-3 text-sm text-muted-foreground">{t("qslmgr.noMatch")}</p>;
      return (
        <div className="h-full overflow-auto">
          <table className="w-full text-left text-sm" data-qslmgr-report>
            <thead className="sticky top-0 bg-card">
              <tr className="border-b border-border text-muted-foreground">
                {["colDate", "colCall", "colBand", "colMode", "colCountry", "colNew"].map((k) => (
                  <th key={k} className="px-2 py-1">
                    {t(`qslmgr.${k}`)}
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {shownReport.map((it, i) => {
                const badge = badgeOf(it);
                return (
                  <tr key={i} className="border-b border-border/50">
                    <td className="px-2 py-1 font-mono">{reportDate(it.qso_date)}</td>
                    <td className="px-2 py-1">{it.callsign}</td>
                    <td className="px-2 py-1">{it.band}</td>
                    <td className="px-2 py-1">{it.mode}</td>
                    <td className="px-2 py-1">{it.country}</td>
                    <td className="px-2 py-1">
                      {badge ? (
                        <span className={`rounded border px-1.5 text-[10px] font-semibold ${BADGE_CLASS[badge.tone]}`} data-badge={badge.key}>
                          {t(`qslmgr.badge.${badge.key}`)}
                        </span>
                      ) : (
                        "—"
                      )}
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      );
    }
    if (candidates.length === 0) return <p className="p-3 text-sm text-muted-foreground">{t("qslmgr.pickPrompt")}</p>;
    return null;
  };
  // The candidates' grid stays made while the log or the report is shown:
  // its selection is what the upload button counts.
  const gridShown = uploadSvc && !logShown && mode === "upload" && candidates.length > 0;

  return (
    <div className="flex h-full min-h-0 flex-col" data-view="qslmgr">
      <div className="flex shrink-0 flex-wrap items-center gap-3 border-b border-border bg-card px-2 py-1.5 text-sm" data-qslmgr-toolbar>
        <label className="flex items-center gap-2">
          {t("qslmgr.service")}
          <select name="service" className={INPUT} value={service} onChange={(e) => setService(e.target.value as QslService)}>
            {serviceChoices(t).map((c) => (
              <option key={c.id} value={c.id}>
                {c.label}
              </option>
            ))}
          </select>
        </label>
        {uploadSvc && callsign !== "" && (
          <label className="flex items-center gap-2" title={t("qslmgr.callsignHint")}>
            {t("qslmgr.callsign")}
            <span className="rounded border border-border px-2 py-0.5 font-mono" data-qslmgr-callsign>
              {callsign}
            </span>
          </label>
        )}
        {uploadSvc && (
          <>
            <label className="flex items-center gap-2">
              {t("qslmgr.sentStatus")}
              <select name="sent_status" className={INPUT} value={status} onChange={(e) => setStatus(e.target.value)}>
                {SENT_STATUSES.map((s) => (
                  <option key={s} value={s}>
                    {t(`qslmgr.status.${s || "blank"}`)}
                  </option>
                ))}
              </select>
            </label>
            <button type="button" className={`${BUTTON} flex items-center gap-1`} disabled={searching || working} onClick={() => void search()} data-qslmgr-search>
              {searching && <LoaderCircle size={14} className="animate-spin" aria-hidden="true" />}
              {t("qslmgr.selectRequired")}
            </button>
          </>
        )}
        {uploadSvc && !logShown && mode === "confirmations" && (
          <label className="flex items-center gap-2">
            {t("qslmgr.filter")}
            <select name="report_filter" className={INPUT} value={filter} onChange={(e) => setFilter(e.target.value as ReportFilter)}>
              {REPORT_FILTERS.map((f) => (
                <option key={f} value={f}>
                  {t(`qslmgr.filter.${f}`)}
                </option>
              ))}
            </select>
          </label>
        )}
        {uploadSvc && log.lines.length > 0 && (
          <button type="button" className={BUTTON} onClick={toggleLog} data-qslmgr-toggle>
            {logShown ? t("qslmgr.results") : t("qslmgr.log")}
          </button>
        )}
        {uploadSvc && (
          <span className="text-xs text-muted-foreground" data-qslmgr-count>
            {mode === "confirmations"
              ? t("qslmgr.reportCount", { shown: shownReport.length, total: report.length })
              : t("qslmgr.foundCount", { found: candidates.length, selected: selected.length })}
          </span>
        )}
        <span className="ml-auto flex gap-3 text-xs" title={t("qslmgr.countersHint")} data-qslmgr-counters>
          <span>
            {t("qslmgr.slots")} <span data-counter="slots_worked">{stats.slots_worked}</span> /{" "}
            <span className="text-success" data-counter="slots_confirmed">
              {stats.slots_confirmed}
            </span>
          </span>
          <span>
            DXCC <span data-counter="dxcc_worked">{stats.dxcc_worked}</span> /{" "}
            <span className="text-success" data-counter="dxcc_confirmed">
              {stats.dxcc_confirmed}
            </span>
          </span>
        </span>
      </div>
      {searchErr && (
        <p role="alert" className="px-2 py-1 text-sm text-danger select-text" data-qslmgr-error>
          {searchErr}
        </p>
      )}
      <div className="min-h-0 flex-1">
        {candidates.length > 0 && (
          <div className={gridShown ? "h-full" : "hidden"}>
            {grid({ rows: candidates, gridKey: "qslmgr.upload", selectAllSignal: selectAll, onSelection: setSelected })}
          </div>
        )}
        {!gridShown && body()}
      </div>
      {uploadSvc && (
        <div className="flex shrink-0 flex-wrap items-center gap-3 border-t border-border bg-card px-2 py-1.5 text-sm" data-qslmgr-footer>
          <button type="button" className={BUTTON} disabled={working} title={t("qslmgr.downloadHint")} onClick={download} data-qslmgr-download>
            {t("qslmgr.download")}
          </button>
          <select
            name="window"
            className={INPUT}
            title={t("qslmgr.windowHint")}
            value={windowChoice}
            onChange={(e) => setWindowChoice(e.target.value as WindowChoice)}
          >
            <option value="last">{t("qslmgr.window.last")}</option>
            <option value="since">{t("qslmgr.window.since")}</option>
            <option value="all">{t("qslmgr.window.all")}</option>
          </select>
          {windowChoice === "since" && (
            <input
              type="date"
              name="since"
              className={INPUT}
              title={service === "qrz" ? t("qslmgr.sinceHintQrz") : t("qslmgr.sinceHint")}
              value={since}
              onChange={(e) => setSince(e.target.value)}
            />
          )}
          <label className="flex items-center gap-2" title={t("qslmgr.addNotFoundHint")}>
            <input type="checkbox" name="add_not_found" checked={addNotFound} onChange={(e) => setAddNotFound(e.target.checked)} />
            {t("qslmgr.addNotFound")}
          </label>
          <button
            type="button"
            className={`${BUTTON} ml-auto border-primary`}
            disabled={selected.length === 0 || working || searching}
            onClick={upload}
            data-qslmgr-upload
          >
            {t("qslmgr.upload", { n: selected.length, service: label })}
          </button>
        </div>
      )}
    </div>
  );
}
