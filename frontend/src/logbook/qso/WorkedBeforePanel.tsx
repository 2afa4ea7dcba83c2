import { useT } from "../../core/i18n/LanguageProvider";
import { viewGridKey, WORKED_BEFORE_GRID } from "../../core/prefs/gridState";
import { useDateFormat } from "../../core/shell/DateFormatProvider";
import { WB_MIN_CALL, type LogbookController } from "./controller";
import { isUnsetTime } from "./format";
import { QsoGrid } from "./QsoGrid";
import { useStore } from "./store";

/**
 * The contacts of the callsign being typed in the entry strip. A pane of the
 * Main tab shows it too, with its grid's columns kept under its own
 * `storageName`.
 */
export function WorkedBeforePanel({ controller, storageName }: { controller: LogbookController; storageName?: string }) {
  const t = useT();
  const { show } = useDateFormat();
  const wb = useStore(controller.wb);
  const ctx = useStore(controller.context);
  const call = wb.call.trim().toUpperCase();
  const answer = wb.answer;

  let head: React.ReactNode;
  if (call.length < WB_MIN_CALL) {
    head = <p className="text-sm text-muted-foreground">{t("wbg.prompt")}</p>;
  } else if (!answer) {
    head = <p className="text-sm text-muted-foreground">{wb.pending ? t("wbg.checking") : ""}</p>;
  } else if (answer.count === 0) {
    head = (
      <p className="flex items-center gap-2 text-sm" data-wb-state="new">
        <span className="rounded bg-success px-2 py-0.5 text-xs font-bold text-success-foreground">{t("wbg.new")}</span>
        <span>{t("wbg.noPrior", { call: answer.callsign || call })}</span>
      </p>
    );
  } else {
    head = (
      <div className="flex flex-wrap items-center gap-3 text-sm" data-wb-state="worked">
        <span className="font-semibold">{t("wbg.worked")}</span>
        <span className="font-mono">{answer.callsign || call}</span>
        <span>{t("wbg.count", { n: answer.count })}</span>
        {!isUnsetTime(answer.first) && (
          <span>
            <span className="text-muted-foreground">{t("wbg.first")}</span> {show(answer.first)}
          </span>
        )}
        {!isUnsetTime(answer.last) && (
          <span>
            <span className="text-muted-foreground">{t("wbg.last")}</span> {show(answer.last)}
          </span>
        )}
        {answer.dxcc_name && (
          <span>
            <span className="text-muted-foreground">{t("wbg.dxcc")}</span> {answer.dxcc_name}
            {(answer.dxcc_count ?? 0) > 0 && <> · {t("wbg.entityQsos", { n: answer.dxcc_count })}</>}
          </span>
        )}
      </div>
    );
  }

  const entries = answer?.entries ?? [];
  const older = answer ? answer.count - entries.length : 0;
  const showGrid = call.length >= WB_MIN_CALL && answer !== null && answer.count > 0;

  return (
    <div className="flex h-full min-h-0 flex-col" data-view={storageName ? "worked-before-pane" : "worked-before"}>
      <div className="shrink-0 px-3 py-2">{head}</div>
      {showGrid && (
        <div className="min-h-0 flex-1">
          <QsoGrid
            name={storageName ? `worked-before-${storageName}` : "worked-before"}
            rows={entries}
            gridKey={viewGridKey(WORKED_BEFORE_GRID, storageName)}
            awardStorageName={storageName ? `workedbefore.${storageName}` : "workedbefore"}
            floatingFilters
            toolbar="columns"
            awardDefs={ctx.awardDefs}
            stationLocator={ctx.locator}
            onSelection={() => {}}
            onOpen={(id) => void controller.edit(id)}
            onContextMenu={(ids, x, y) => controller.openMenu(ids, x, y, false)}
          />
        </div>
      )}
      {showGrid && older > 0 && (
        <p className="shrink-0 border-t border-border px-3 py-1 text-xs text-muted-foreground" data-wb-older="">
          {t("wbg.older", { n: older })}
        </p>
      )}
    </div>
  );
}
