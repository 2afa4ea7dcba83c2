import { useEffect } from "react";

import { call, errorText, on } from "../../bridge";
import { useStore } from "../../logbook/qso/store";
import { localGet } from "../prefs/storage";
import { useT } from "../i18n/LanguageProvider";
import { VERSION } from "../../version";
import { CHECK_EVERY_MS, CHECK_UPDATES_KEY, checksEnabled, updateBanner, type UpdateInfo } from "./update";

/** Asks the core for a newer release; a failed call finds nothing. */
export function checkForUpdate(): Promise<UpdateInfo | null> {
  return call("CheckForUpdate").then(
    (info: UpdateInfo) => info,
    () => null,
  );
}

function openPage(url: string) {
  if (url) void call("BrowserOpenURL", url).catch(() => {});
}

/**
 * The update banner at the bottom right: checks at start and every 300 s
 * (unless switched off in the General section), follows the download's
 * progress, and shows a failure with "Retry".
 */
export function UpdateBannerView({ enabled }: { enabled: boolean }) {
  const t = useT();
  const s = useStore(updateBanner.store);

  useEffect(() => on("update:progress", (p) => updateBanner.progress(p)), []);

  useEffect(() => {
    if (!enabled || !checksEnabled(localGet(CHECK_UPDATES_KEY))) return;
    const check = () => void checkForUpdate().then((info) => updateBanner.found(info));
    check();
    const timer = setInterval(check, CHECK_EVERY_MS);
    return () => clearInterval(timer);
  }, [enabled]);

  if (s.phase === "closed") return null;
  const install = () => void updateBanner.install((url) => call("DownloadAndApplyUpdate", url), errorText);
  const installing = s.phase === "installing";

  return (
    <div
      role="status"
      data-update-banner={s.phase}
      className="fixed right-4 bottom-10 z-30 w-80 rounded-lg border border-border bg-popover p-4 text-sm text-popover-foreground shadow-card"
    >
      {!installing && (
        <button
          type="button"
          aria-label={t("upd.dismiss")}
          onClick={() => updateBanner.close()}
          className="absolute top-2 right-2 rounded px-1.5 text-muted-foreground hover:bg-accent"
        >
          ×
        </button>
      )}
      <div className="font-semibold">{t("upd.available", { v: s.latest })}</div>
      <div className="text-muted-foreground">{t("upd.youreOn", { v: VERSION })}</div>
      {installing && (
        <div className="mt-3 flex flex-col gap-1">
          <div className="h-2 w-full overflow-hidden rounded bg-muted">
            <div className="h-full bg-primary" style={{ width: `${s.percent}%` }} data-update-percent={s.percent} />
          </div>
          <div>
            {s.percent < 100 ? t("upd.downloading") : t("upd.installing")} {s.percent}%
          </div>
          <div className="text-xs text-muted-foreground">{t("upd.restartNote")}</div>
        </div>
      )}
      {s.phase === "failed" && (
        <div className="mt-3 flex flex-col gap-2">
          <p className="text-danger select-text" data-update-error>
            {s.error}
          </p>
          <div className="flex gap-2">
            <button type="button" onClick={install} className="rounded bg-primary px-3 py-1 text-primary-foreground">
              {t("upd.retry")}
            </button>
            {s.url && (
              <button type="button" onClick={() => openPage(s.url)} className="rounded border border-border px-3 py-1 hover:bg-accent">
                {t("upd.openPage")}
              </button>
            )}
          </div>
        </div>
      )}
      {s.phase === "open" && (
        <div className="mt-3 flex gap-2">
          {s.downloadUrl ? (
            <button type="button" onClick={install} className="rounded bg-primary px-3 py-1 text-primary-foreground">
              {t("upd.updateNow")}
            </button>
          ) : (
            <button type="button" onClick={() => openPage(s.url)} className="rounded bg-primary px-3 py-1 text-primary-foreground">
              {t("upd.download")}
            </button>
          )}
          <button type="button" onClick={() => updateBanner.close()} className="rounded border border-border px-3 py-1 hover:bg-accent">
            {t("upd.later")}
          </button>
        </div>
      )}
    </div>
  );
}
