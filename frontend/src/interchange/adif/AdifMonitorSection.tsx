import { useCallback, useEffect, useRef, useState } from "react";

import { call, errorText } from "../../bridge";
import { useT } from "../../core/i18n/LanguageProvider";
import { addWatchFile, type MonitorConfig, type WatchFile } from "./model";

const button = "rounded border border-border px-3 py-1 text-sm hover:bg-accent disabled:opacity-50";

/** The "ADIF monitor" section of the preferences: every change is saved at once. */
export function AdifMonitorSection() {
  const [config, setConfig] = useState<{ enabled: boolean; files: WatchFile[] } | null>(null);
  const [error, setError] = useState("");
  const t = useT();

  // Each change bumps the generation: the stored settings read back after an
  // earlier save must not undo a change the operator made since.
  const generation = useRef(0);
  const load = useCallback(async () => {
    const asked = generation.current;
    try {
      const c = (await call("GetADIFMonitor")) as MonitorConfig;
      if (asked !== generation.current) return;
      setConfig({ enabled: Boolean(c?.enabled), files: Array.isArray(c?.files) ? c.files : [] });
    } catch (e) {
      if (asked !== generation.current) return;
      setError(errorText(e));
      setConfig({ enabled: false, files: [] });
    }
  }, []);
  useEffect(() => void load(), [load]);

  // Saves in flight: the settings are read back only once the last one has
  // answered, so a read cannot land between two saves.
  const saving = useRef(0);
  const save = async (next: { enabled: boolean; files: WatchFile[] }) => {
    generation.current += 1;
    saving.current += 1;
    setConfig(next);
    setError("");
    try {
      await call("SaveADIFMonitor", next);
    } catch (e) {
      setError(errorText(e));
    }
    saving.current -= 1;
    if (saving.current === 0) await load();
  };

  const add = async () => {
    if (!config) return;
    try {
      const path = String((await call("PickADIFMonitorFile")) ?? "");
      if (path) await save({ ...config, files: addWatchFile(config.files, path) });
    } catch (e) {
      setError(errorText(e));
    }
  };

  if (!config) return null;
  return (
    <div className="flex flex-col gap-3 text-sm" data-testid="adifmon-section">
      <p className="text-muted-foreground">{t("adif.monitor.hint")}</p>
      <label className="flex items-center gap-2">
        <input type="checkbox" checked={config.enabled} onChange={(e) => void save({ ...config, enabled: e.target.checked })} />
        {t("adif.monitor.enabled")}
      </label>
      <ul className="flex flex-col gap-1">
        {config.files.map((f, i) => (
          <li key={f.path} className="flex items-center gap-2">
            <input
              type="checkbox"
              aria-label={t("adif.monitor.watch")}
              checked={f.enabled}
              onChange={(e) => void save({ ...config, files: config.files.map((x, j) => (j === i ? { ...x, enabled: e.target.checked } : x)) })}
            />
            <span className="flex-1 truncate">{f.path}</span>
            <button type="button" className={button} onClick={() => void save({ ...config, files: config.files.filter((_, j) => j !== i) })}>
              {t("adif.monitor.remove")}
            </button>
          </li>
        ))}
      </ul>
      <button type="button" className={`${button} self-start`} onClick={() => void add()}>
        {t("adif.monitor.add")}
      </button>
      {error && <div className="text-destructive">{error}</div>}
    </div>
  );
}
