import { useEffect, useState } from "react";

import { call, errorText } from "../../bridge";
import { useT } from "../../core/i18n/LanguageProvider";
import type { ScpResult, ScpStatus } from "./model";

// The list is asked once typing has paused this long, from 2 characters on.
export const SCP_ASK_MS = 120;
export const SCP_MIN_TEXT = 2;

function Column({ title, calls, typed, onPick, name }: {
  title: string;
  calls: string[];
  typed: string;
  onPick(call: string): void;
  name: string;
}) {
  return (
    <div className="flex min-w-0 flex-1 flex-col gap-1" data-scp-column={name}>
      <h5 className="text-[10px] uppercase tracking-wide text-muted-foreground">{title}</h5>
      <div className="flex flex-wrap gap-1">
        {calls.map((c) => (
          <button
            key={c}
            type="button"
            onClick={() => onPick(c)}
            data-scp-call={c}
            className={`rounded px-1.5 py-0.5 font-mono text-xs hover:bg-accent ${
              c === typed ? "bg-primary text-primary-foreground" : "bg-muted"
            }`}
          >
            {c}
          </button>
        ))}
      </div>
    </div>
  );
}

/** The "Super Check Partial" panel under the entry strip. */
export function ScpPanel({ callsign, status, onPick, onStatus }: {
  callsign: string;
  status: ScpStatus | null;
  onPick(call: string): void;
  onStatus(): void;
}) {
  const t = useT();
  const [result, setResult] = useState<ScpResult | null>(null);
  const [downloading, setDownloading] = useState(false);
  const [err, setErr] = useState("");
  const typed = callsign.trim().toUpperCase();
  const count = status?.count ?? 0;

  useEffect(() => {
    if (typed.length < SCP_MIN_TEXT) {
      setResult(null);
      return;
    }
    let live = true;
    const timer = setTimeout(() => {
      call("ScpLookup", typed).then(
        (r: ScpResult) => live && setResult(r),
        () => live && setResult(null),
      );
    }, SCP_ASK_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [typed, count]);

  const download = () => {
    setDownloading(true);
    setErr("");
    call("DownloadScp")
      .then(
        () => onStatus(),
        (e) => setErr(errorText(e)),
      )
      .finally(() => setDownloading(false));
  };

  return (
    <section className="flex flex-col gap-2 border-b border-border bg-card px-3 py-2" data-scp-panel="">
      <h4 className="text-xs font-semibold">{t("scp.title")}</h4>
      {status && count === 0 ? (
        <div className="flex items-center gap-2 text-sm">
          <span className="text-muted-foreground">{t("scp.empty")}</span>
          <button
            type="button"
            disabled={downloading}
            onClick={download}
            className="rounded border border-border px-2 py-0.5 text-xs hover:bg-accent disabled:opacity-60"
          >
            {downloading ? t("scp.downloading") : t("scp.download")}
          </button>
          {err && <span className="text-xs text-danger">{err}</span>}
        </div>
      ) : (
        <div className="flex gap-4">
          <Column name="partial" title={t("scp.partial")} calls={result?.partial ?? []} typed={typed} onPick={onPick} />
          <Column name="nplus1" title="N+1" calls={result?.nplus1 ?? []} typed={typed} onPick={onPick} />
        </div>
      )}
    </section>
  );
}
