import { Play, Trash2 } from "lucide-react";
import { useCallback, useEffect, useMemo, useState } from "react";

import { call, errorText, on } from "../../bridge";
import { useT } from "../i18n/LanguageProvider";
import { LatestSaver, launchLine, programFromPath, type AutostartProgram, type LaunchResult } from "./autostart";

/**
 * The companion programs of the active profile. Every change stores the
 * whole list at once; there is no separate save.
 */
export function AutostartSection() {
  const t = useT();
  const [list, setList] = useState<AutostartProgram[]>([]);
  const [loadError, setLoadError] = useState("");
  const [saveError, setSaveError] = useState("");
  const [lines, setLines] = useState<Record<string, string>>({});

  const load = useCallback(() => {
    call("GetAutostartPrograms").then(
      (l: AutostartProgram[]) => {
        setList(Array.isArray(l) ? l : []);
        setLoadError("");
      },
      (err) => setLoadError(errorText(err)),
    );
  }, []);

  useEffect(() => {
    load();
    return on("profile:changed", load);
  }, [load]);

  const saver = useMemo(
    () =>
      new LatestSaver<AutostartProgram[]>(
        (next) => call("SaveAutostartPrograms", next),
        (err) => setSaveError(err === null ? "" : errorText(err)),
      ),
    [],
  );
  const store = (next: AutostartProgram[]) => {
    setList(next);
    saver.push(next);
  };
  const change = (id: string, patch: Partial<AutostartProgram>) => store(list.map((p) => (p.id === id ? { ...p, ...patch } : p)));
  const browse = async (): Promise<string> => {
    try {
      const path: string = await call("BrowseExecutable");
      return typeof path === "string" ? path : "";
    } catch (err) {
      setSaveError(errorText(err));
      return "";
    }
  };
  const launch = (id: string) => {
    call("LaunchAutostartProgram", id).then(
      (r: LaunchResult) => {
        const line = launchLine(r);
        setLines((l) => ({ ...l, [id]: "key" in line ? t(line.key) : line.text }));
      },
      (err) => setLines((l) => ({ ...l, [id]: errorText(err) })),
    );
  };

  return (
    <div className="flex flex-col gap-3" data-autostart>
      <p className="text-sm text-muted-foreground">{t("autostart.hint")}</p>
      {list.length === 0 && <p className="text-sm text-muted-foreground">{t("autostart.empty")}</p>}
      {list.map((p) => (
        <div key={p.id} className="flex flex-col gap-2 rounded border border-border p-3" data-autostart-entry={p.id}>
          <div className="flex items-center gap-2">
            <input
              type="checkbox"
              className="accent-primary"
              title={t("autostart.launchAtStartup")}
              aria-label={t("autostart.launchAtStartup")}
              checked={p.enabled}
              onChange={(e) => change(p.id, { enabled: e.target.checked })}
            />
            <input
              className="min-w-0 flex-1 rounded border border-input bg-background px-2 py-1 text-sm"
              placeholder={t("autostart.name")}
              value={p.name}
              onChange={(e) => change(p.id, { name: e.target.value })}
            />
            <button
              type="button"
              title={t("autostart.launchNow")}
              onClick={() => launch(p.id)}
              className="flex items-center gap-1 rounded border border-border px-2 py-1 text-sm hover:bg-accent"
            >
              <Play size={14} aria-hidden="true" />
              {t("autostart.launch")}
            </button>
            <button
              type="button"
              title={t("autostart.remove")}
              aria-label={t("autostart.remove")}
              onClick={() => store(list.filter((x) => x.id !== p.id))}
              className="rounded border border-border px-2 py-1 hover:bg-accent"
            >
              <Trash2 size={14} aria-hidden="true" />
            </button>
          </div>
          <label className="flex items-center gap-2 text-sm">
            <span className="w-24 shrink-0">{t("autostart.program")}</span>
            <input readOnly value={p.path} className="min-w-0 flex-1 rounded border border-input bg-muted px-2 py-1 font-mono text-xs" />
            <button
              type="button"
              onClick={() => void browse().then((path) => path && change(p.id, { path }))}
              className="rounded border border-border px-2 py-1 hover:bg-accent"
            >
              {t("autostart.browse")}
            </button>
          </label>
          <label className="flex items-center gap-2 text-sm">
            <span className="w-24 shrink-0">{t("autostart.arguments")}</span>
            <input
              className="min-w-0 flex-1 rounded border border-input bg-background px-2 py-1 font-mono text-xs"
              placeholder={t("autostart.argsPlaceholder")}
              value={p.args}
              onChange={(e) => change(p.id, { args: e.target.value })}
            />
          </label>
          {lines[p.id] && (
            <p className="text-xs select-text" data-autostart-line>
              {lines[p.id]}
            </p>
          )}
        </div>
      ))}
      <div>
        <button
          type="button"
          data-autostart-add
          onClick={() => void browse().then((path) => path && store([...list, programFromPath(path)]))}
          className="rounded border border-border px-3 py-1.5 text-sm hover:bg-accent"
        >
          {t("autostart.add")}
        </button>
      </div>
      {(loadError || saveError) && (
        <p role="alert" className="text-xs text-danger select-text">
          {loadError || saveError}
        </p>
      )}
    </div>
  );
}
