import { useEffect, useRef, useState } from "react";

import { shownPath } from "../../core/files/transfer";
import { call, errorText, on } from "../../bridge";
import { useT } from "../../core/i18n/LanguageProvider";
import { registerQsoAction } from "../../logbook/qso/qsoActions";
import type { QueryFilter } from "../../logbook/qso/types";
import { localGet, localSet } from "../../core/prefs/storage";
import { registerKeyAction, registerMenuAction } from "../../core/shell/actions";
import { Dialog } from "../../core/shell/Dialog";
import type { Messages } from "../../core/shell/messages";
import { requestEntryCall } from "./entryCall";
import {
  EXPORT_FIELDS_KEY,
  exportFailed,
  exportNotice,
  fieldGroups,
  fieldMoves,
  gridExportNotice,
  initialSelection,
  defaultFields,
  monitorNotice,
  progressText,
  udpLogRejection,
  type DuplicateMode,
  type ExportChoice,
  type ExportResult,
  type FieldDef,
  type ImportResult,
} from "./model";
import { lastImport } from "./lastImport";

// Every text here that came from a file or a datagram (paths, samples,
// errors, calls) is rendered as React text, never as markup.

const button = "rounded border border-border px-3 py-1 text-sm hover:bg-accent disabled:opacity-50";
const input = "rounded border border-input bg-background px-2 py-1 text-sm";

type Open =
  | { kind: "none" }
  | { kind: "import"; path: string }
  | { kind: "exportChoice" }
  | { kind: "fields"; ids: number[] | null };

/** The ADIF menu entries, dialogs and the page side of contacts from other programs. */
export function AdifHost({ messages, reload }: { messages: Messages; reload: () => void }) {
  const [open, setOpen] = useState<Open>({ kind: "none" });
  const reloadRef = useRef(reload);
  reloadRef.current = reload;

  const startImport = async () => {
    try {
      const path = String((await call("OpenADIFFile")) ?? "");
      if (path) setOpen({ kind: "import", path });
    } catch (e) {
      messages.setStatus(errorText(e));
    }
  };

  useEffect(() => {
    const offs = [
      registerMenuAction("importAdif", () => void startImport()),
      registerKeyAction("importAdif", () => void startImport()),
      registerMenuAction("exportAdif", () => setOpen({ kind: "exportChoice" })),
      registerQsoAction("exportAdif", (ids) => void gridExport(messages, "ExportADIFSelected", ids)),
      registerQsoAction("exportFilteredAdif", (_ids, query) => void gridExport(messages, "ExportADIFFiltered", query)),
      registerQsoAction("exportFields", (ids) => setOpen({ kind: "fields", ids })),
      on("adifmon:imported", (p) => {
        const { file, count } = (p ?? {}) as { file?: string; count?: number };
        reloadRef.current();
        messages.toast(monitorNotice(Number(count ?? 0), String(file ?? "")));
      }),
      on("udp:logged_qso", (p) => {
        const adif = String((p as { adif?: unknown } | null)?.adif ?? "").trim();
        if (!adif) return;
        call("LogUDPLoggedADIF", adif).then(
          () => reloadRef.current(),
          (e) => {
            const r = udpLogRejection(errorText(e));
            if (r.kind === "notice") messages.toast(r.text);
            else messages.setStatus(r.text);
            reloadRef.current();
          },
        );
      }),
      on("udp:dx_call", (p) => {
        const ev = (p ?? {}) as { call?: string; service?: string };
        if (ev.call) requestEntryCall({ kind: "call", call: String(ev.call), service: String(ev.service ?? "") });
      }),
      on("udp:remote_call", (p) => {
        if (typeof p === "string" && p) requestEntryCall({ kind: "call", call: p, service: "remote_call" });
      }),
      on("udp:clear_call", () => requestEntryCall({ kind: "clear" })),
    ];
    return () => offs.forEach((off) => off());
    // The handlers read the latest reload through the ref.
  }, [messages]);

  const close = () => setOpen({ kind: "none" });
  return (
    <>
      {open.kind === "import" && (
        <ImportDialog path={open.path} onClose={close} onDone={() => reloadRef.current()} />
      )}
      {open.kind === "exportChoice" && (
        <ExportChoiceDialog
          onClose={close}
          onChoose={(choice) => {
            if (choice === "fields") setOpen({ kind: "fields", ids: null });
            else {
              close();
              void menuExport(messages, choice, []);
            }
          }}
        />
      )}
      {open.kind === "fields" && (
        <FieldPicker
          onClose={close}
          onExport={(names) => {
            close();
            if (open.ids) void selectedFieldsExport(messages, open.ids, names);
            else void menuExport(messages, "fields", names);
          }}
        />
      )}
    </>
  );
}

async function savePath(): Promise<string> {
  return String((await call("SaveADIFFile")) ?? "");
}

async function menuExport(messages: Messages, choice: ExportChoice, names: string[]): Promise<void> {
  try {
    const path = await savePath();
    if (!path) return;
    const r = (await call("ExportADIF", path, choice === "full", names)) as ExportResult;
    messages.toast(exportNotice(choice, names.length, r));
  } catch (e) {
    messages.setStatus(exportFailed(errorText(e)));
  }
}

async function selectedFieldsExport(messages: Messages, ids: number[], names: string[]): Promise<void> {
  try {
    const path = await savePath();
    if (!path) return;
    const r = (await call("ExportADIFSelected", path, false, ids, names)) as ExportResult;
    messages.toast(exportNotice("fields", names.length, r));
  } catch (e) {
    messages.setStatus(exportFailed(errorText(e)));
  }
}

async function gridExport(messages: Messages, op: string, what: number[] | QueryFilter): Promise<void> {
  try {
    const path = await savePath();
    if (!path) return;
    const arg = Array.isArray(what) ? what : { ...what, limit: 0, offset: 0 };
    const r = (await call(op, path, false, arg, [])) as ExportResult;
    messages.toast(gridExportNotice(r));
  } catch (e) {
    messages.setStatus(exportFailed(errorText(e)));
  }
}

function ImportDialog({ path, onClose, onDone }: { path: string; onClose(): void; onDone(): void }) {
  const [mode, setMode] = useState<DuplicateMode>("skip");
  const [fixEntity, setFixEntity] = useState(true);
  const [defaults, setDefaults] = useState(false);
  const [moves, setMoves] = useState<{ from: string; to: string }[]>([]);
  const [progress, setProgress] = useState<{ done: number; total: number } | null>(null);
  const [result, setResult] = useState<ImportResult | null>(null);
  const [error, setError] = useState("");
  const [details, setDetails] = useState(false);
  const t = useT();

  useEffect(
    () =>
      on("import:progress", (p) => {
        const { processed, total } = (p ?? {}) as { processed?: number; total?: number };
        setProgress({ done: Number(processed ?? 0), total: Number(total ?? 0) });
      }),
    [],
  );

  const run = async () => {
    setError("");
    setProgress({ done: 0, total: 0 });
    try {
      const r = (await call("ImportADIF", path, mode, fixEntity, defaults, fieldMoves(moves))) as ImportResult;
      setResult(r);
      lastImport.set({ result: r });
    } catch (e) {
      setError(errorText(e));
    } finally {
      setProgress(null);
      onDone();
    }
  };

  const modes: [DuplicateMode, string][] = [
    ["skip", t("adif.import.skip")],
    ["update", t("adif.import.update")],
    ["all", t("adif.import.all")],
  ];
  return (
    <Dialog open onOpenChange={(o) => !o && onClose()} title={t("adif.import.title")} className="w-[34rem]">
      <div className="flex flex-col gap-3 px-5 py-4 text-sm" data-testid="adif-import">
        <div className="truncate text-muted-foreground">{shownPath(path)}</div>
        {!result && (
          <>
            <fieldset className="flex flex-col gap-1">
              {modes.map(([m, label]) => (
                <label key={m} className="flex items-center gap-2">
                  <input type="radio" name="dupmode" checked={mode === m} onChange={() => setMode(m)} />
                  {label}
                </label>
              ))}
              <p className="text-xs text-muted-foreground">{t("adif.import.duplicateHint")}</p>
            </fieldset>
            <label className="flex items-center gap-2">
              <input type="checkbox" checked={fixEntity} onChange={(e) => setFixEntity(e.target.checked)} />
              {t("adif.import.fixEntity")}
            </label>
            <label className="flex items-center gap-2">
              <input type="checkbox" checked={defaults} onChange={(e) => setDefaults(e.target.checked)} />
              {t("adif.import.stationDefaults")}
            </label>
            <div className="flex flex-col gap-1">
              {moves.map((m, i) => (
                <div key={i} className="flex items-center gap-2">
                  <input
                    className={input}
                    aria-label={t("adif.import.sourceField")}
                    value={m.from}
                    onChange={(e) => setMoves((all) => all.map((x, j) => (j === i ? { ...x, from: e.target.value.toUpperCase() } : x)))}
                  />
                  →
                  <input
                    className={input}
                    aria-label={t("adif.import.targetField")}
                    value={m.to}
                    onChange={(e) => setMoves((all) => all.map((x, j) => (j === i ? { ...x, to: e.target.value.toUpperCase() } : x)))}
                  />
                  <button
                    type="button"
                    className={button}
                    aria-label={t("adif.import.removeMove")}
                    title={t("adif.import.removeMove")}
                    onClick={() => setMoves((all) => all.filter((_, j) => j !== i))}
                  >
                    ×
                  </button>
                </div>
              ))}
              <button type="button" className={`${button} self-start`} onClick={() => setMoves((all) => [...all, { from: "", to: "" }])}>
                {t("adif.import.addMove")}
              </button>
            </div>
          </>
        )}
        {progress && <div data-testid="adif-progress">{progressText(progress.done, progress.total)}</div>}
        {error && <div className="text-destructive">{error}</div>}
        {result && (
          <div data-testid="adif-result" className="flex flex-col gap-1">
            <div>
              {t("adif.import.counts", {
                total: result.total,
                imported: result.imported,
                updated: result.updated,
                duplicates: result.duplicates,
                skipped: result.skipped,
              })}
            </div>
            {((result.duplicate_samples?.length ?? 0) > 0 || (result.errors?.length ?? 0) > 0) && (
              <button type="button" className={`${button} self-start`} onClick={() => setDetails((d) => !d)}>
                {details ? t("adif.import.hideDetails") : t("adif.import.showDetails")}
              </button>
            )}
            {details && (
              <ul className="max-h-48 overflow-auto text-xs">
                {(result.duplicate_samples ?? []).map((s, i) => (
                  <li key={`d${i}`}>{s}</li>
                ))}
                {(result.errors ?? []).map((s, i) => (
                  <li key={`e${i}`} className="text-destructive">
                    {s}
                  </li>
                ))}
              </ul>
            )}
          </div>
        )}
        <div className="flex justify-end gap-2">
          {!result && (
            <button type="button" className={button} disabled={progress !== null} onClick={() => void run()}>
              {t("adif.import.run")}
            </button>
          )}
          <button type="button" className={button} onClick={onClose}>
            {t("adif.close")}
          </button>
        </div>
      </div>
    </Dialog>
  );
}

function ExportChoiceDialog({ onClose, onChoose }: { onClose(): void; onChoose(c: ExportChoice): void }) {
  const t = useT();
  return (
    <Dialog open onOpenChange={(o) => !o && onClose()} title={t("adif.export.title")} className="w-[26rem]">
      <div className="flex flex-col gap-2 px-5 py-4 text-sm">
        <button type="button" className={button} onClick={() => onChoose("standard")}>
          {t("adif.export.standard")}
        </button>
        <button type="button" className={button} onClick={() => onChoose("full")}>
          {t("adif.export.full")}
        </button>
        <button type="button" className={button} onClick={() => onChoose("fields")}>
          {t("adif.export.fields")}
        </button>
      </div>
    </Dialog>
  );
}

function FieldPicker({ onClose, onExport }: { onClose(): void; onExport(names: string[]): void }) {
  const [fields, setFields] = useState<FieldDef[] | null>(null);
  const [extras, setExtras] = useState<string[]>([]);
  const [chosen, setChosen] = useState<Set<string>>(new Set());
  const t = useT();

  useEffect(() => {
    let live = true;
    void Promise.all([
      call("ADIFFields").catch(() => []),
      call("ADIFExtraFields").catch(() => []),
    ]).then(([f, x]) => {
      if (!live) return;
      const list = Array.isArray(f) ? (f as FieldDef[]) : [];
      setFields(list);
      setExtras(Array.isArray(x) ? (x as string[]) : []);
      setChosen(new Set(initialSelection(localGet(EXPORT_FIELDS_KEY), list)));
    });
    return () => {
      live = false;
    };
  }, []);

  const groups = fields ? fieldGroups(fields, extras) : [];
  const all = groups.flatMap((g) => g.names);
  const toggle = (name: string) =>
    setChosen((s) => {
      const next = new Set(s);
      if (next.has(name)) next.delete(name);
      else next.add(name);
      return next;
    });
  const exportNow = () => {
    const names = all.filter((n) => chosen.has(n));
    localSet(EXPORT_FIELDS_KEY, JSON.stringify(names));
    onExport(names);
  };

  return (
    <Dialog open onOpenChange={(o) => !o && onClose()} title={t("adif.fields.title")} className="w-[44rem]">
      <div className="flex flex-col gap-2 px-5 py-4 text-sm" data-testid="adif-fields">
        <div className="flex gap-2">
          <button type="button" className={button} onClick={() => setChosen(new Set(all))}>
            {t("adif.fields.all")}
          </button>
          <button type="button" className={button} onClick={() => setChosen(new Set())}>
            {t("adif.fields.none")}
          </button>
          <button type="button" className={button} onClick={() => setChosen(new Set(defaultFields(fields ?? [])))}>
            {t("adif.fields.defaults")}
          </button>
        </div>
        <div className="max-h-[50vh] overflow-auto">
          {groups.map((g) => (
            <fieldset key={g.category || "log"} className="mb-2">
              <legend className="font-semibold">{g.category ? categoryName(t, g.category) : t("adif.fields.inThisLog")}</legend>
              <div className="grid grid-cols-3 gap-x-3">
                {g.names.map((n) => (
                  <label key={n} className="flex items-center gap-1">
                    <input type="checkbox" checked={chosen.has(n)} onChange={() => toggle(n)} />
                    {n}
                  </label>
                ))}
              </div>
            </fieldset>
          ))}
        </div>
        <div className="flex justify-end gap-2">
          <button type="button" className={button} disabled={chosen.size === 0} onClick={exportNow}>
            {t("adif.fields.export", { n: chosen.size })}
          </button>
          <button type="button" className={button} onClick={onClose}>
            {t("adif.cancel")}
          </button>
        </div>
      </div>
    </Dialog>
  );
}

// A category the core names that the tables do not know yet keeps its own name.
function categoryName(t: ReturnType<typeof useT>, category: string): string {
  const key = `adif.cat.${category}`;
  const text = t(key);
  return text === key ? category : text;
}
