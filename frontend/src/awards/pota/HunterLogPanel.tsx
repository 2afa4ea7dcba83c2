import { LoaderCircle } from "lucide-react";
import { useState } from "react";

import { call, errorText } from "../../bridge";
import { useT } from "../../core/i18n/LanguageProvider";
import { BUTTON } from "../../core/settings/ui";
import { syncSummary, type POTASyncResult } from "./model";

/**
 * The "POTA hunter log" service of the QSL manager: one sync on request,
 * its counts, and the entries that matched nothing. A row that names a
 * logged contact opens it in the editor so the user can fix it.
 */
export function HunterLogPanel(props: { onOpenQSO(id: number): void }) {
  const t = useT();
  const [onlyMine, setOnlyMine] = useState(true);
  const [addMissing, setAddMissing] = useState(false);
  const [busy, setBusy] = useState(false);
  const [err, setErr] = useState("");
  const [result, setResult] = useState<POTASyncResult | null>(null);

  const sync = async () => {
    setBusy(true);
    setErr("");
    try {
      setResult((await call("SyncPOTAHunterLog", addMissing, onlyMine)) as POTASyncResult);
    } catch (e) {
      setErr(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const sum = result ? syncSummary(result) : null;
  const rows = result?.unmatched_list ?? [];

  const body = () => {
    if (busy) {
      return (
        <p className="flex items-center gap-2 text-sm text-muted-foreground">
          <LoaderCircle size={14} className="animate-spin" aria-hidden="true" />
          {t("pota.syncing")}
        </p>
      );
    }
    if (err) {
      return (
        <p role="alert" className="rounded border border-danger-border bg-danger-muted px-3 py-2 text-sm text-danger-muted-foreground select-text">
          {err}
        </p>
      );
    }
    if (!result || !sum) return <p className="text-sm text-muted-foreground">{t("pota.prompt")}</p>;
    return (
      <>
        <p role="status" className="rounded border border-success-border bg-success-muted px-3 py-2 text-sm text-success-muted-foreground" data-pota-summary>
          {t("pota.summary", sum)}
          {sum.skipped > 0 && t("pota.summarySkipped", { n: sum.skipped })}
          {sum.skipped > 0 && result.my_call && t("pota.summaryKept", { call: result.my_call })}
          {sum.skipped > 0 && "."} {t("pota.rescanHint")}
        </p>
        {rows.length > 0 && (
          <table className="w-full text-left text-sm" data-pota-unmatched>
            <thead>
              <tr className="border-b border-border text-muted-foreground">
                <th className="px-2 py-1">{t("pota.colActivator")}</th>
                <th className="px-2 py-1">{t("pota.colDate")}</th>
                <th className="px-2 py-1">{t("pota.colBand")}</th>
                <th className="px-2 py-1">{t("pota.colPark")}</th>
                <th className="px-2 py-1">{t("pota.colReason")}</th>
              </tr>
            </thead>
            <tbody>
              {rows.map((u, i) => (
                <tr
                  key={i}
                  data-qso-id={u.qso_id}
                  className={u.qso_id > 0 ? "cursor-pointer hover:bg-accent" : undefined}
                  title={u.qso_id > 0 ? t("pota.openQSO") : undefined}
                  onClick={u.qso_id > 0 ? () => props.onOpenQSO(u.qso_id) : undefined}
                >
                  <td className="px-2 py-1">{u.activator}</td>
                  <td className="px-2 py-1">{u.date}</td>
                  <td className="px-2 py-1">{u.band}</td>
                  <td className="px-2 py-1">{u.reference}</td>
                  <td className="px-2 py-1">{u.reason}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </>
    );
  };

  return (
    <section className="flex h-full min-h-0 flex-col" data-pota-hunter-log>
      <div className="flex shrink-0 flex-wrap items-center gap-4 border-b border-border px-2 py-1.5 text-sm">
        <button type="button" className={`${BUTTON} flex items-center gap-1`} disabled={busy} onClick={() => void sync()} data-pota-sync>
          {busy && <LoaderCircle size={14} className="animate-spin" aria-hidden="true" />}
          {t("pota.sync")}
        </button>
        <label className="flex items-center gap-2" title={t("pota.onlyMineHint")}>
          <input type="checkbox" name="only_mine" checked={onlyMine} onChange={(e) => setOnlyMine(e.target.checked)} />
          {t("pota.onlyMine")}
        </label>
        <label className="flex items-center gap-2" title={t("pota.addMissingHint")}>
          <input type="checkbox" name="add_missing" checked={addMissing} onChange={(e) => setAddMissing(e.target.checked)} />
          {t("pota.addMissing")}
        </label>
        <span className="text-xs text-muted-foreground">{t("pota.tokenWhere")}</span>
        {sum && (
          <span className="ml-auto text-xs text-muted-foreground" data-pota-short>
            {t("pota.short", sum)}
            {sum.skipped > 0 && t("pota.shortOther", { n: sum.skipped })} / {sum.fetched}
          </span>
        )}
      </div>
      <div className="flex min-h-0 flex-1 flex-col gap-3 overflow-auto p-3">{body()}</div>
    </section>
  );
}
