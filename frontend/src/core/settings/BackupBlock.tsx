import { useState } from "react";

import { call, errorText } from "../../bridge";
import { useT } from "../i18n/LanguageProvider";
import { useDraft, useSettings } from "./context";
import { backupPart, type BackupSettings } from "./storageParts";
import { BUTTON, ErrorLine, INPUT } from "./ui";

/** The rotation typed: a positive number rounded down, else unchanged. */
export function rotationOf(text: string, previous: number): number {
  const n = Math.floor(Number(text));
  return Number.isFinite(n) && n > 0 ? Math.min(n, 365) : previous;
}

/** A stored RFC 3339 time in UTC to the minute ("2024-05-01 19:30 UTC"), or null. */
export function lastRunText(at: string): string | null {
  const m = /^(\d{4}-\d{2}-\d{2})T(\d{2}:\d{2})/.exec(at);
  return m ? `${m[1]} ${m[2]} UTC` : null;
}

/** The backup settings of the profile and "Back up now". */
export function BackupBlock({ mysql }: { mysql: boolean }) {
  const t = useT();
  const { loadErrors, reload } = useSettings();
  const [settings, setSettings] = useDraft<BackupSettings>("backup");
  const [result, setResult] = useState<{ ok: boolean; text: string } | null>(null);
  const [busy, setBusy] = useState(false);
  if (!settings) return <ErrorLine text={loadErrors.get("backup") ?? ""} />;
  const set = (patch: Partial<BackupSettings>) => setSettings({ ...settings, ...patch });
  const effective = settings.folder.trim() || settings.default_folder;

  const browse = () =>
    call("PickBackupFolder").then(
      (folder: string) => folder && set({ folder }),
      (err) => setResult({ ok: false, text: errorText(err) }),
    );

  // The run uses what is stored: the section is saved first.
  const backUpNow = async () => {
    setBusy(true);
    setResult(null);
    try {
      await backupPart.save(call, settings);
      const path: string = await call("RunBackupNow");
      setResult({ ok: true, text: t("bk.written", { path }) });
    } catch (err) {
      setResult({ ok: false, text: errorText(err) });
    } finally {
      setBusy(false);
    }
    await reload(["backup"]);
  };

  return (
    <div className="flex flex-col gap-2 text-sm" data-backup-block>
      <p className="text-xs text-muted-foreground">{t(mysql ? "bk.hintMysql" : "bk.hint")}</p>
      <label className="flex items-center gap-2">
        <input type="checkbox" className="accent-primary" checked={settings.enabled} onChange={(e) => set({ enabled: e.target.checked })} />
        {t("bk.enabled")}
      </label>
      <div className="flex items-center gap-2">
        <input
          aria-label={t("bk.folder")}
          placeholder={settings.default_folder}
          value={settings.folder}
          onChange={(e) => set({ folder: e.target.value })}
          className={`${INPUT} flex-1 font-mono`}
        />
        <button type="button" className={BUTTON} onClick={() => void browse()}>
          {t("bk.browse")}
        </button>
      </div>
      <p className="text-xs text-muted-foreground select-text">
        {t("bk.effective")} <span className="font-mono">{effective}</span>
      </p>
      <label className="flex items-center gap-2">
        {t("bk.rotation")}
        <input
          type="number"
          min={1}
          max={365}
          aria-label={t("bk.rotation")}
          value={settings.rotation > 0 ? settings.rotation : 5}
          onChange={(e) => set({ rotation: rotationOf(e.target.value, settings.rotation) })}
          className={`${INPUT} w-20`}
        />
      </label>
      <label className="flex items-center gap-2">
        <input type="checkbox" className="accent-primary" checked={settings.zip} onChange={(e) => set({ zip: e.target.checked })} />
        {t("bk.zip")}
      </label>
      <p data-backup-last>
        {t("bk.lastRun")} {lastRunText(settings.last_backup_at) ?? t("bk.never")}
      </p>
      <div className="flex items-center gap-2">
        <button type="button" className={BUTTON} disabled={busy} onClick={() => void backUpNow()}>
          {t("bk.now")}
        </button>
        {result && (
          <span role={result.ok ? "status" : "alert"} className={`text-xs select-text ${result.ok ? "text-success" : "text-danger"}`}>
            {result.text}
          </span>
        )}
      </div>
    </div>
  );
}
