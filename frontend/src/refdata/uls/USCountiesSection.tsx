import { useCallback, useEffect, useState } from "react";

import { call, errorText, on } from "../../bridge";
import { useT } from "../../core/i18n/LanguageProvider";
import { BUTTON, ErrorLine, Note } from "../../core/settings/ui";

// The core's stage texts and error texts are shown as text, never as markup.

interface Status {
  count: number;
  updated_at: string;
}

interface Progress {
  stage: string;
  pct: number;
}

interface Done {
  ok: boolean;
  count: number;
  error?: string;
}

interface Backfill {
  scanned: number;
  county: number;
  grid: number;
}

/** The "US Counties" section of the preferences. */
export function USCountiesSection() {
  const t = useT();
  const [status, setStatus] = useState<Status | null>(null);
  const [downloading, setDownloading] = useState(false);
  const [progress, setProgress] = useState<Progress | null>(null);
  const [filling, setFilling] = useState(false);
  const [error, setError] = useState("");
  const [notice, setNotice] = useState("");

  const load = useCallback(async () => {
    try {
      setStatus((await call("ULSStatus")) as Status);
    } catch (e) {
      setError(errorText(e));
    }
  }, []);

  useEffect(() => {
    void load();
  }, [load]);

  useEffect(() => {
    const offProgress = on("uls:progress", (p) => setProgress(p as Progress));
    const offDone = on("uls:done", (p) => {
      const done = p as Done;
      setDownloading(false);
      setProgress(null);
      if (done.ok) setNotice(t("uls.done", { count: done.count }));
      else setError(done.error ?? "");
      void load();
    });
    return () => {
      offProgress();
      offDone();
    };
  }, [load, t]);

  const download = async () => {
    setError("");
    setNotice("");
    setDownloading(true);
    try {
      await call("DownloadULSCounties");
    } catch (e) {
      // Refused at once: no "uls:done" follows.
      setDownloading(false);
      setError(errorText(e));
    }
  };

  const backfill = async () => {
    setError("");
    setNotice("");
    setFilling(true);
    try {
      const r = (await call("BackfillUSCounties")) as Backfill;
      setNotice(t("uls.backfilled", { scanned: r.scanned, county: r.county, grid: r.grid }));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setFilling(false);
    }
  };

  return (
    <div className="space-y-3" data-testid="uscounties-section">
      <p className="text-sm text-muted-foreground">{t("uls.hint")}</p>
      <dl className="grid grid-cols-[max-content_1fr] gap-x-4 gap-y-1 text-sm">
        <dt className="text-muted-foreground">{t("uls.count")}</dt>
        <dd data-testid="uls-count">{status ? status.count.toLocaleString() : "…"}</dd>
        <dt className="text-muted-foreground">{t("uls.updated")}</dt>
        <dd data-testid="uls-updated">{status ? status.updated_at || t("uls.never") : "…"}</dd>
      </dl>
      <div className="flex flex-wrap items-center gap-2">
        <button type="button" className={BUTTON} disabled={downloading} onClick={() => void download()}>
          {downloading ? t("uls.downloading") : t("uls.download")}
        </button>
        <button type="button" className={BUTTON} disabled={filling || downloading} onClick={() => void backfill()}>
          {filling ? t("uls.backfilling") : t("uls.backfill")}
        </button>
      </div>
      {progress && (
        <div role="status" data-testid="uls-progress" className="space-y-1 text-sm">
          <div>
            {progress.stage} — {progress.pct}%
          </div>
          <progress className="w-full" max={100} value={progress.pct} />
        </div>
      )}
      <ErrorLine text={error} />
      <Note text={notice} />
    </div>
  );
}
