import { useCallback, useEffect, useState } from "react";

import { call, errorText } from "../../bridge";
import { useT } from "../../core/i18n/LanguageProvider";
import { Dialog } from "../../core/shell/Dialog";
import { useDateFormat } from "../../core/shell/DateFormatProvider";
import { formatFreq } from "./format";
import type { DuplicateGroup } from "./types";

export const DEFAULT_DUP_WINDOW = 5;

/** Every contact of each group but the first is proposed for deletion. */
export function proposedForDeletion(groups: readonly DuplicateGroup[]): Set<number> {
  const out = new Set<number>();
  for (const g of groups) for (const q of g.qsos.slice(1)) out.add(q.id);
  return out;
}

/** Finds contacts logged twice (same call, band and mode close in time) and deletes the copies. */
export function DuplicatesDialog(props: { onDeleted(): void; onClose(): void }) {
  const t = useT();
  const { show } = useDateFormat();
  const [windowText, setWindowText] = useState(String(DEFAULT_DUP_WINDOW));
  const [groups, setGroups] = useState<DuplicateGroup[] | null>(null);
  const [selected, setSelected] = useState<Set<number>>(new Set());
  const [busy, setBusy] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [error, setError] = useState("");

  const search = useCallback(async (minutes: number) => {
    setBusy(true);
    setError("");
    try {
      const g = (await call("FindDuplicates", minutes)) as DuplicateGroup[] | null;
      const list = Array.isArray(g) ? g : [];
      setGroups(list);
      setSelected(proposedForDeletion(list));
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  }, []);

  useEffect(() => {
    void search(DEFAULT_DUP_WINDOW);
  }, [search]);

  const minutes = () => Math.trunc(Number(windowText)) || 0;

  const remove = async () => {
    setConfirming(false);
    setBusy(true);
    try {
      await call("DeleteQSOs", [...selected]);
      props.onDeleted();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
    await search(minutes());
  };

  const toggle = (id: number, on: boolean) =>
    setSelected((s) => {
      const next = new Set(s);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });

  const qsoCount = groups?.reduce((n, g) => n + g.qsos.length, 0) ?? 0;

  return (
    <Dialog open onOpenChange={(o) => !o && props.onClose()} title={t("dup.title")} className="w-[min(820px,95vw)]">
      <div className="flex flex-wrap items-end gap-2 px-5 py-3 text-sm">
        <label className="flex flex-col gap-1 text-xs text-muted-foreground">
          {t("dup.window")}
          <input
            type="number"
            min={0}
            className="w-28 rounded border border-input bg-background px-2 py-1 text-sm"
            value={windowText}
            onChange={(e) => setWindowText(e.target.value)}
          />
        </label>
        <button
          type="button"
          disabled={busy}
          className="rounded border border-border px-3 py-1 hover:bg-accent disabled:opacity-50"
          onClick={() => void search(minutes())}
        >
          {busy ? t("dup.searching") : t("dup.search")}
        </button>
        {groups && (
          <span className="ml-auto text-xs text-muted-foreground" data-dup-summary="">
            {t("dup.summary", { groups: groups.length, qsos: qsoCount, sel: selected.size })}
          </span>
        )}
      </div>
      <div className="max-h-[55vh] overflow-auto px-5 text-sm">
        {groups && groups.length === 0 && <p className="py-2 text-muted-foreground">{t("dup.none")}</p>}
        {groups?.map((g) => (
          <table key={g.key} className="mb-2 w-full rounded border border-border" data-dup-group={g.key}>
            <tbody>
              {g.qsos.map((q) => (
                <tr key={q.id} className="border-b border-border last:border-0">
                  <td className="w-8 px-2 py-0.5">
                    <input
                      type="checkbox"
                      aria-label={`${q.callsign} ${show(q.qso_date)}`}
                      checked={selected.has(q.id)}
                      onChange={(e) => toggle(q.id, e.target.checked)}
                    />
                  </td>
                  <td className="px-2 py-0.5 font-mono">{q.callsign}</td>
                  <td className="px-2 py-0.5">{show(q.qso_date)}</td>
                  <td className="px-2 py-0.5">{q.band}</td>
                  <td className="px-2 py-0.5">{q.mode}</td>
                  <td className="px-2 py-0.5">{formatFreq(q.freq_hz)}</td>
                  <td className="px-2 py-0.5 text-muted-foreground">{String(q.station_callsign ?? "")}</td>
                </tr>
              ))}
            </tbody>
          </table>
        ))}
        {error && (
          <p role="alert" className="py-2 text-danger select-text">
            {error}
          </p>
        )}
      </div>
      <div className="flex items-center justify-end gap-2 border-t border-border px-5 py-3 text-sm">
        {confirming ? (
          <>
            <span className="mr-auto">{t("dup.confirm", { n: selected.size })}</span>
            <button type="button" className="rounded border border-border px-3 py-1 hover:bg-accent" onClick={() => setConfirming(false)}>
              {t("rqg.cancel")}
            </button>
            <button type="button" className="rounded bg-destructive px-3 py-1 text-destructive-foreground" onClick={() => void remove()}>
              {t("rqg.delete")}
            </button>
          </>
        ) : (
          <>
            <button type="button" className="rounded border border-border px-3 py-1 hover:bg-accent" onClick={props.onClose}>
              {t("dup.close")}
            </button>
            <button
              type="button"
              disabled={busy || selected.size === 0}
              className="rounded bg-destructive px-3 py-1 text-destructive-foreground disabled:opacity-50"
              onClick={() => setConfirming(true)}
            >
              {t("dup.deleteSelected", { n: selected.size })}
            </button>
          </>
        )}
      </div>
    </Dialog>
  );
}
