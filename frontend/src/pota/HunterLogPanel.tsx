import { useState } from "react";

import { call, errorText } from "../bridge";
import { useT } from "../i18n/LanguageProvider";
import { BUTTON, ErrorLine, Note } from "../settings/ui";
import type { POTASyncResult } from "./model";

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

  const counts: [string, number][] = result
    ? [
        ["pota.updated", result.updated],
        ["pota.added", result.added],
        ["pota.already", result.already_tagged],
        ["pota.unmatched", result.unmatched],
        ["pota.fetched", result.fetched],
      ]
    : [];
  const rows = result?.unmatched_list ?? [];

  return (
    <section className="flex flex-col gap-3 p-3" data-pota-hunter-log>
      <h2 className="text-sm font-semibold">{t("pota.title")}</h2>
      <div className="flex flex-wrap items-center gap-4 text-sm">
        <label className="flex items-center gap-2">
          <input type="checkbox" name="only_mine" checked={onlyMine} onChange={(e) => setOnlyMine(e.target.checked)} />
          {t("pota.onlyMine")}
        </label>
        <label className="flex items-center gap-2">
          <input type="checkbox" name="add_missing" checked={addMissing} onChange={(e) => setAddMissing(e.target.checked)} />
          {t("pota.addMissing")}
        </label>
        <button type="button" className={BUTTON} disabled={busy} onClick={() => void sync()} data-pota-sync>
          {busy ? t("pota.syncing") : t("pota.sync")}
        </button>
      </div>
      <ErrorLine text={err} />
      {result && (
        <>
          <dl className="grid grid-cols-[max-content_max-content] gap-x-4 gap-y-1 text-sm" data-pota-counts>
            {counts.map(([key, n]) => (
              <div key={key} className="contents" data-pota-count={key}>
                <dt className="text-muted-foreground">{t(key)}</dt>
                <dd>{n}</dd>
              </div>
            ))}
            <div className="contents" data-pota-count="pota.skipped">
              <dt className="text-muted-foreground">{t("pota.skipped", { call: result.my_call })}</dt>
              <dd>{result.skipped_other_call}</dd>
            </div>
          </dl>
          <Note text={t("pota.rescanHint")} />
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
      )}
    </section>
  );
}
