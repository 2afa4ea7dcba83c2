import { useEffect, useRef } from "react";

import { formatDate } from "../../dates";
import { useT } from "../../core/i18n/LanguageProvider";
import { gridToLatLon } from "./geo";
import { paths } from "../../refdata/maps/model";
import { useCallPosition } from "../../refdata/maps/useCallPosition";
import { registerKeyAction } from "../../core/shell/actions";
import { useDateFormat } from "../../core/shell/DateFormatProvider";
import type { LogbookController } from "./controller";
import { DETAIL_FIELDS, DETAIL_TABS, entryDetails, numberText, showDetailTab, type DetailField, type DetailTab } from "./entryDetails";
import { useStore } from "./store";

const INPUT = "rounded border border-input bg-background px-2 py-1 text-sm";

// Enter in a detail logs the contact, as in every field of the strip.
function logFromDetails() {
  document.querySelector<HTMLFormElement>("form[data-entry-strip]")?.requestSubmit();
}

/**
 * The entry strip's detail tabs under it: Stats (what is known of the call),
 * Info, Awards, My and Extended (more fields of the contact), chosen with a
 * click or F1 to F5. A click on the tab shown folds the details away.
 */
export function EntryDetails({ controller }: { controller: LogbookController }) {
  const t = useT();
  const state = useStore(entryDetails);
  const panel = useRef<HTMLDivElement>(null);

  useEffect(() => registerKeyAction("detailTab", (a) => a.kind === "detailTab" && showDetailTab(a.index)));
  // A tab chosen by its key takes the focus into its first field.
  useEffect(() => {
    if (state.focus > 0) panel.current?.querySelector<HTMLElement>("input, select")?.focus();
  }, [state.focus]);

  return (
    <div className="shrink-0 border-b border-border bg-card px-3" data-entry-details={state.tab ?? ""}>
      {/* Switches rather than a second tab list: the main tabs stay the page's one. */}
      <div role="group" aria-label={t("ed.tabs")} className="flex gap-1 pt-1 text-xs">
        {DETAIL_TABS.map((tab, i) => (
          <button
            key={tab}
            type="button"
            aria-pressed={state.tab === tab}
            data-detail-tab={tab}
            title={t("ed.tabKey", { key: `F${i + 1}` })}
            onClick={() => entryDetails.set({ tab: state.tab === tab ? null : tab })}
            className={`rounded-t border border-b-0 px-2 py-0.5 ${state.tab === tab ? "border-border bg-background text-foreground" : "border-transparent text-muted-foreground hover:text-foreground"}`}
          >
            {t(`ed.tab.${tab}`)} <span className="text-[10px] opacity-60">F{i + 1}</span>
          </button>
        ))}
      </div>
      {state.tab && (
        <div ref={panel} role="region" aria-label={t(`ed.tab.${state.tab}`)} className="flex flex-wrap items-end gap-2 border-t border-border py-2" data-detail-panel={state.tab}>
          {state.tab === "stats" ? <CallStats controller={controller} /> : <Fields tab={state.tab} values={state.values} />}
        </div>
      )}
    </div>
  );
}

function Fields({ tab, values }: { tab: Exclude<DetailTab, "stats">; values: Record<string, string> }) {
  const t = useT();
  const set = (f: DetailField, text: string) =>
    entryDetails.set({ values: { ...entryDetails.get().values, [f.key]: f.kind === "number" ? numberText(text) : text } });
  const onKeyDown = (e: React.KeyboardEvent) => {
    if (e.key === "Enter") {
      e.preventDefault();
      logFromDetails();
    }
  };
  return (
    <>
      {DETAIL_FIELDS[tab].map((f) => (
        <label key={f.key} className="flex flex-col text-[10px] tracking-wide text-muted-foreground uppercase">
          {t(`ed.f.${f.key}`)}
          {f.choices ? (
            <select name={f.key} className={`${INPUT} w-28`} value={values[f.key] ?? ""} onChange={(e) => set(f, e.target.value)} onKeyDown={onKeyDown}>
              {f.choices.map((c) => (
                <option key={c} value={c}>
                  {c === "" ? "—" : t(`ed.${f.key}.${c}`)}
                </option>
              ))}
            </select>
          ) : (
            <input
              name={f.key}
              autoComplete="off"
              spellCheck={false}
              inputMode={f.kind === "number" ? "decimal" : undefined}
              className={`${INPUT} ${f.kind === "number" ? "w-20" : f.key === "address" || f.key === "qsl_msg" ? "w-64" : "w-32"} ${f.kind === "upper" ? "uppercase" : ""}`}
              value={values[f.key] ?? ""}
              onChange={(e) => set(f, e.target.value)}
              onKeyDown={onKeyDown}
            />
          )}
        </label>
      ))}
    </>
  );
}

/** What the log and the country file say of the call being typed. */
function CallStats({ controller }: { controller: LogbookController }) {
  const t = useT();
  const { format } = useDateFormat();
  const wb = useStore(controller.wb);
  const { locator } = useStore(controller.context);
  const place = useCallPosition(wb.call);
  const home = gridToLatLon(locator);
  const call = wb.call.trim().toUpperCase();
  if (!call) return <span className="text-sm text-muted-foreground">{t("ed.stats.typeCall")}</span>;
  const answer = wb.asked === wb.call.trim() ? wb.answer : null;
  const route = home && place ? paths(home, place) : null;
  const item = (label: string, value: string, id: string) => (
    <div className="flex flex-col" data-call-stat={id}>
      <span className="text-[10px] tracking-wide text-muted-foreground uppercase">{label}</span>
      <span className="font-mono text-sm">{value}</span>
    </div>
  );
  return (
    <div className="flex flex-wrap gap-x-6 gap-y-1" data-testid="call-stats">
      {item(t("ed.stats.call"), call, "call")}
      {item(t("ed.stats.worked"), answer ? String(answer.count) : wb.pending ? "…" : "0", "count")}
      {answer && answer.count > 0 && item(t("ed.stats.first"), formatDate(answer.first, format), "first")}
      {answer && answer.count > 0 && item(t("ed.stats.last"), formatDate(answer.last, format), "last")}
      {place?.country && item(t("ed.stats.entity"), place.country, "entity")}
      {answer?.dxcc_count !== undefined && item(t("ed.stats.entityWorked"), String(answer.dxcc_count), "entity-count")}
      {place && place.cqz > 0 && item(t("ed.stats.zones"), t("ed.stats.zonesValue", { cq: place.cqz, itu: place.ituz }), "zones")}
      {route && item(t("ed.stats.short"), t("ed.stats.path", { deg: route.shortDeg, km: route.shortKm }), "short")}
      {route && item(t("ed.stats.long"), t("ed.stats.path", { deg: route.longDeg, km: route.longKm }), "long")}
    </div>
  );
}
