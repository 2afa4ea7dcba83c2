import { useCallback, useEffect, useState } from "react";

import { call, errorText, on } from "../../bridge";
import { useT } from "../i18n/LanguageProvider";

/** `GetOfflineStatus` and the "offline:status" event. */
export interface OfflineStatus {
  offline: boolean;
  pending: number;
  path: string;
}

interface PendingQSO {
  callsign: string;
  band: string;
  mode: string;
  qso_date: string;
}

/** A contact's start as UTC date and time to the minute ("2024-05-01 10:04"). */
export function pendingStart(iso: string): string {
  const m = /^(\d{4}-\d{2}-\d{2})T(\d{2}:\d{2})/.exec(iso);
  return m ? `${m[1]} ${m[2]}` : iso;
}

function statusOf(p: unknown): OfflineStatus | null {
  if (!p || typeof p !== "object") return null;
  const s = p as Record<string, unknown>;
  return { offline: s.offline === true, pending: Number(s.pending) || 0, path: String(s.path ?? "") };
}

/**
 * The contacts parked while the shared logbook was unreachable: a badge
 * with their number while any wait (whatever the offline flag says: the
 * count alone tells), and a panel that lists them and retries at once.
 */
export function Outbox(props: { toast(text: string): void; status(text: string): void }) {
  const t = useT();
  const [status, setStatus] = useState<OfflineStatus | null>(null);
  const [open, setOpen] = useState(false);
  const [list, setList] = useState<PendingQSO[]>([]);
  const [busy, setBusy] = useState(false);

  const loadList = useCallback(
    () =>
      call("GetPendingQSOs").then(
        (l: PendingQSO[] | null) => setList(Array.isArray(l) ? l : []),
        (err) => props.status(errorText(err)),
      ),
    [],
  );

  useEffect(() => {
    call("GetOfflineStatus").then(
      (s: unknown) => setStatus(statusOf(s)),
      () => {},
    );
    return on("offline:status", (p) => setStatus(statusOf(p)));
  }, []);

  // While the panel is open it follows every change of the outbox.
  useEffect(() => {
    if (!open) return;
    void loadList();
    return on("offline:status", () => void loadList());
  }, [open, loadList]);

  const retry = async () => {
    setBusy(true);
    try {
      const done = Number(await call("RetryOfflineSync"));
      props.toast(done > 0 ? t("ob.added", { n: done }) : t("ob.still"));
    } catch (err) {
      props.status(errorText(err));
    } finally {
      setBusy(false);
    }
    await loadList();
  };

  const pending = status?.pending ?? 0;
  if (pending === 0 && !open) return null;

  return (
    <div className="relative px-2 pt-3" data-outbox>
      <button
        type="button"
        title={t("ob.badge", { n: pending })}
        aria-label={t("ob.badge", { n: pending })}
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className="rounded-full bg-warning px-2 py-0.5 text-xs font-semibold text-warning-foreground"
        data-outbox-badge={pending}
      >
        ⚠ {pending}
      </button>
      {open && (
        <div
          className="absolute top-full right-0 z-30 mt-1 flex w-[420px] flex-col gap-2 rounded border border-border bg-popover p-3 text-sm text-popover-foreground shadow-card"
          data-outbox-panel
        >
          <h4 className="font-semibold">{t("ob.title", { n: pending })}</h4>
          <p className="text-xs text-muted-foreground">{t("ob.explain")}</p>
          {list.length === 0 ? (
            <p className="text-xs">{t("ob.nothing")}</p>
          ) : (
            <ul className="max-h-48 overflow-auto font-mono text-xs">
              {list.map((q, i) => (
                <li key={i} className="flex gap-3" data-outbox-qso={q.callsign}>
                  <span className="w-24">{q.callsign}</span>
                  <span className="w-12">{q.band}</span>
                  <span className="w-16">{q.mode}</span>
                  <span>{pendingStart(q.qso_date)}</span>
                </li>
              ))}
            </ul>
          )}
          <div className="flex items-center gap-2">
            <button type="button" disabled={busy} onClick={() => void retry()} className="rounded border border-border px-3 py-1 text-sm hover:bg-accent disabled:opacity-50">
              {t("ob.retry")}
            </button>
            <span className="truncate font-mono text-[10px] text-muted-foreground select-text" title={status?.path}>
              {status?.path}
            </span>
          </div>
        </div>
      )}
    </div>
  );
}
