import * as Tabs from "@radix-ui/react-tabs";
import { useEffect, useMemo, useState, type ReactNode } from "react";

import { ReferencesEditor } from "../refs/ReferencesEditor";
import { call, errorText } from "../../bridge";
import { useT } from "../../core/i18n/LanguageProvider";
import type { QSO } from "../../logbook/qso/types";
import { ErrorLine, INPUT } from "../../core/settings/ui";
import { AssignAwardRef, RescanAwardsButton } from "./AwardLabelActions";
import { AwardTable } from "./AwardTable";
import { bandColumns, sortedDefs, type AwardDefSummary, type AwardRef, type AwardStats } from "./model";
import { QsoList } from "./QsoList";
import { StatsTable } from "./StatsTable";
import { useAwardResults } from "./useAwardResults";

export type AwardsPage = "table" | "missing" | "stats" | "refs";

const PAGE_TAB =
  "rounded-t border border-b-0 border-transparent px-3 py-1 text-xs text-muted-foreground data-[state=active]:border-border data-[state=active]:bg-background data-[state=active]:text-foreground";

/** The contacts of one cell of the table, or of a reference on every band. */
interface CellPick {
  ref: string;
  band: string;
}

/**
 * The Awards tab: the award picker, the award's table with the contacts
 * behind a cell, the contacts that earn no reference, and the band
 * statistics. `toolbar` holds the actions other parts add beside the picker
 * (the rescan, the editors); `awards` gives them the kept tables.
 */
export function AwardsView(props: { toolbar?: ReactNode; awards?: ReturnType<typeof useAwardResults> }) {
  const t = useT();
  const own = useAwardResults();
  const awards = props.awards ?? own;
  const [defs, setDefs] = useState<AwardDefSummary[]>([]);
  const [defsError, setDefsError] = useState("");
  const [code, setCode] = useState("");
  const [page, setPage] = useState<AwardsPage>("table");
  // Bumped by a rescan: the pages read their lists again.
  const [rescans, setRescans] = useState(0);

  useEffect(() => {
    let live = true;
    call("GetAwardDefs")
      .then((list) => {
        if (!live) return;
        const sorted = sortedDefs((list as AwardDefSummary[] | null) ?? []);
        setDefs(sorted);
        setCode((c) => (c && sorted.some((d) => d.code === c) ? c : (sorted[0]?.code ?? "")));
      })
      .catch((e) => live && setDefsError(errorText(e)));
    return () => {
      live = false;
    };
  }, []);

  const { load } = awards;
  useEffect(() => {
    if (code) void load(code);
  }, [code, load]);

  const def = defs.find((d) => d.code === code);
  const result = awards.result(code);
  const bands = useMemo(() => bandColumns(def, result), [def, result]);

  return (
    <section className="flex h-full min-h-0 flex-col gap-2 p-2" data-awards-view>
      <div className="flex flex-wrap items-center gap-3 text-sm" data-awards-toolbar>
        <label className="flex items-center gap-2">
          <span className="text-muted-foreground">{t("awards.award")}</span>
          <select className={INPUT} value={code} onChange={(e) => setCode(e.target.value)} data-award-picker>
            {defs.map((d) => (
              <option key={d.code} value={d.code}>
                {d.name ? `${d.code} — ${d.name}` : d.code}
              </option>
            ))}
          </select>
        </label>
        {result && (
          <span className="text-muted-foreground" data-award-summary>
            {t("awards.summary", {
              worked: result.worked,
              confirmed: result.confirmed,
              validated: result.validated,
              total: result.total,
            })}
          </span>
        )}
        {awards.loading === code && <span className="text-muted-foreground">{t("awards.computing")}</span>}
        <RescanAwardsButton
          onRescanned={() => {
            awards.forget();
            setRescans((n) => n + 1);
            if (code) void load(code, true);
          }}
        />
        {props.toolbar}
      </div>
      <ErrorLine text={defsError || awards.error || result?.error || ""} />
      {result?.list_empty && (
        <p className="text-xs text-muted-foreground" data-award-list-empty>
          {t("awards.listEmpty")}
        </p>
      )}
      <Tabs.Root value={page} onValueChange={(v) => setPage(v as AwardsPage)} className="flex min-h-0 flex-1 flex-col">
        <Tabs.List className="flex gap-0.5 border-b border-border">
          <Tabs.Trigger value="table" className={PAGE_TAB} data-awards-page="table">
            {t("awards.pageTable")}
          </Tabs.Trigger>
          <Tabs.Trigger value="missing" className={PAGE_TAB} data-awards-page="missing">
            {t("awards.pageMissing")}
          </Tabs.Trigger>
          <Tabs.Trigger value="stats" className={PAGE_TAB} data-awards-page="stats">
            {t("awards.pageStats")}
          </Tabs.Trigger>
          <Tabs.Trigger value="refs" className={PAGE_TAB} data-awards-page="refs">
            {t("awards.pageRefs")}
          </Tabs.Trigger>
        </Tabs.List>
        <Tabs.Content value="table" className="flex min-h-0 flex-1 flex-col gap-2 pt-2">
          {result && <TablePage code={code} refs={result.refs ?? []} bands={bands} />}
        </Tabs.Content>
        <Tabs.Content value="missing" className="flex min-h-0 flex-1 flex-col gap-2 pt-2">
          {page === "missing" && code && <MissingPage key={rescans} code={code} />}
        </Tabs.Content>
        <Tabs.Content value="stats" className="flex min-h-0 flex-1 flex-col gap-2 pt-2">
          {page === "stats" && code && <StatsPage key={rescans} code={code} />}
        </Tabs.Content>
        <Tabs.Content value="refs" className="flex min-h-0 flex-1 flex-col gap-2 overflow-auto pt-2">
          {page === "refs" && code && <ReferencesEditor code={code} />}
        </Tabs.Content>
      </Tabs.Root>
    </section>
  );
}

function TablePage(props: { code: string; refs: AwardRef[]; bands: string[] }) {
  const t = useT();
  const [pick, setPick] = useState<CellPick | null>(null);
  const [rows, setRows] = useState<QSO[]>([]);
  const [err, setErr] = useState("");

  // A cell of another award means nothing here.
  useEffect(() => setPick(null), [props.code]);

  useEffect(() => {
    if (!pick) return;
    let live = true;
    setErr("");
    call("AwardCellQSOs", props.code, pick.ref, pick.band)
      .then((list) => live && setRows((list as QSO[] | null) ?? []))
      .catch((e) => {
        if (!live) return;
        setRows([]);
        setErr(errorText(e));
      });
    return () => {
      live = false;
    };
  }, [props.code, pick]);

  return (
    <>
      <AwardTable refs={props.refs} bands={props.bands} onCell={(ref, band) => setPick({ ref, band })} />
      {pick && (
        <div className="flex h-1/3 min-h-40 flex-col gap-1">
          <h3 className="text-xs font-semibold" data-award-cell-title>
            {pick.band ? t("awards.cellTitle", { ref: pick.ref, band: pick.band }) : t("awards.refTitle", { ref: pick.ref })}
          </h3>
          <ErrorLine text={err} />
          <QsoList rows={rows} name="cell" />
        </div>
      )}
    </>
  );
}

function MissingPage({ code }: { code: string }) {
  const t = useT();
  const [rows, setRows] = useState<QSO[] | null>(null);
  const [err, setErr] = useState("");
  const [selected, setSelected] = useState<number[]>([]);
  useEffect(() => {
    let live = true;
    setRows(null);
    setErr("");
    setSelected([]);
    call("AwardMissingQSOs", code)
      .then((list) => live && setRows((list as QSO[] | null) ?? []))
      .catch((e) => {
        if (!live) return;
        setRows([]);
        setErr(errorText(e));
      });
    return () => {
      live = false;
    };
  }, [code]);
  return (
    <>
      <p className="text-xs text-muted-foreground">{t("awards.missingHint")}</p>
      <AssignAwardRef
        code={code}
        ids={selected}
        onAssigned={(ids) => {
          // The assigned contacts earn a reference now: they leave the list.
          const gone = new Set(ids);
          setRows((r) => (r ?? []).filter((q) => !gone.has(q.id)));
          setSelected([]);
        }}
      />
      <ErrorLine text={err} />
      {rows && <QsoList rows={rows} name="missing" onSelected={setSelected} />}
    </>
  );
}

/** Asked again whenever the award or the page changes; nothing when it fails. */
function StatsPage({ code }: { code: string }) {
  const [stats, setStats] = useState<AwardStats | null>(null);
  useEffect(() => {
    let live = true;
    setStats(null);
    call("GetAwardStats", code)
      .then((s) => live && setStats(s as AwardStats))
      .catch(() => live && setStats(null));
    return () => {
      live = false;
    };
  }, [code]);
  return stats ? <StatsTable stats={stats} /> : null;
}
