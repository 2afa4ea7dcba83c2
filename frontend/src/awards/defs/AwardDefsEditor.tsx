import { useCallback, useEffect, useId, useState } from "react";

import { shownPath } from "../../core/files/transfer";
import { call, errorText } from "../../bridge";
import { useT } from "../../core/i18n/LanguageProvider";
import { hasOperation } from "../../operations";
import { Dialog } from "../../core/shell/Dialog";
import {
  catalogVersion,
  defsForSave,
  defsFrom,
  groupExplained,
  importPlan,
  isOwn,
  metaFor,
  newDef,
  nextVersion,
  sortedFields,
  updateFor,
  type AwardDef,
  type AwardUpdate,
  type Explained,
  type ImportChoice,
  type ImportPreview,
  type RefMeta,
} from "./model";

const input = "w-full rounded border border-border bg-background px-2 py-1 text-sm";
const button = "rounded border border-border px-3 py-1 text-sm hover:bg-accent disabled:opacity-50";

type T = ReturnType<typeof useT>;

const listText = (v: unknown) => (Array.isArray(v) ? v.map(String).join(", ") : "");
const textList = (s: string) =>
  s
    .split(",")
    .map((x) => x.trim())
    .filter((x) => x !== "");

/** The Awards tab's definitions editor: the user's award definitions, their lists, updates and bundle files. */
export function AwardDefsEditor({ onClose, onChanged }: { onClose(): void; onChanged?(): void }) {
  const t = useT();
  const [defs, setDefs] = useState<AwardDef[]>([]);
  // Null until the catalog's codes arrive: until then no award can be told
  // to be the user's, and marking them all "yours" for a moment misleads.
  const [catalogCodes, setCatalogCodes] = useState<string[] | null>(null);
  const [fields, setFields] = useState<string[]>([]);
  const [updates, setUpdates] = useState<AwardUpdate[]>([]);
  const [metas, setMetas] = useState<RefMeta[]>([]);
  const [selected, setSelected] = useState(-1);
  const [tab, setTab] = useState<"edit" | "test">("edit");
  const [error, setError] = useState("");
  const [notice, setNotice] = useState("");
  const [preview, setPreview] = useState<ImportPreview | null>(null);
  const [choices, setChoices] = useState<Record<string, ImportChoice>>({});
  const [publishing, setPublishing] = useState<string | null>(null);

  const report = (e: unknown) => {
    setNotice("");
    setError(errorText(e));
  };
  const tell = (text: string) => {
    setError("");
    setNotice(text);
  };

  const loadDefs = useCallback(async () => setDefs(defsFrom(await call("GetAwardDefs"))), []);
  const loadUpdates = useCallback(async () => {
    const u = await call("GetAwardUpdates");
    setUpdates(Array.isArray(u) ? (u as AwardUpdate[]) : []);
  }, []);
  const loadMetas = useCallback(async () => {
    if (!hasOperation("GetAwardReferenceMeta")) return;
    const m = await call("GetAwardReferenceMeta");
    setMetas(Array.isArray(m) ? (m as RefMeta[]) : []);
  }, []);

  useEffect(() => {
    Promise.all([
      loadDefs(),
      loadUpdates(),
      loadMetas(),
      call("GetCatalogCodes").then((c: unknown) => setCatalogCodes(Array.isArray(c) ? c.map(String) : [])),
      call("AwardFields").then((f: unknown) => setFields(sortedFields(f))),
    ]).catch(report);
  }, [loadDefs, loadUpdates, loadMetas]);

  const current = selected >= 0 && selected < defs.length ? defs[selected] : null;
  const change = (patch: Partial<AwardDef>) =>
    setDefs((list) => list.map((d, i) => (i === selected ? ({ ...d, ...patch } as AwardDef) : d)));

  const afterChange = () => onChanged?.();

  const save = async () => {
    try {
      await call("SaveAwardDefs", defsForSave(defs));
      await Promise.all([loadDefs(), loadUpdates()]);
      tell(t("awarddefs.saved"));
      afterChange();
    } catch (e) {
      report(e);
    }
  };

  const reset = async () => {
    try {
      setDefs(defsFrom(await call("ResetAwardDefs")));
      setSelected(-1);
      await Promise.all([loadUpdates(), loadMetas()]);
      tell(t("awarddefs.resetDone"));
      afterChange();
    } catch (e) {
      report(e);
    }
  };

  const takeUpdate = async (code: string) => {
    try {
      await call("ApplyAwardUpdate", code);
      await Promise.all([loadDefs(), loadMetas(), loadUpdates()]);
      setError("");
      afterChange();
    } catch (e) {
      report(e);
    }
  };

  const keepMine = async (code: string) => {
    try {
      await call("DismissAwardUpdate", code);
      await loadUpdates();
      setError("");
    } catch (e) {
      report(e);
    }
  };

  const updateList = async (code: string) => {
    try {
      await call("UpdateAwardReferenceList", code);
      await loadMetas();
      setError("");
    } catch (e) {
      report(e);
    }
  };

  const exportAll = async () => {
    try {
      const path = String((await call("ExportAwards")) ?? "");
      if (path !== "") tell(t("awarddefs.exported", { path: shownPath(path) }));
    } catch (e) {
      report(e);
    }
  };

  const runImport = async (path: string, chosen: Record<string, ImportChoice>) => {
    const r = (await call("ApplyAwardImport", path, chosen)) as { awards?: number; references?: number } | null;
    setPreview(null);
    await Promise.all([loadDefs(), loadMetas(), loadUpdates()]);
    const awards = Number(r?.awards ?? 0);
    const references = Number(r?.references ?? 0);
    if (awards !== 0 || references !== 0) tell(t("awarddefs.imported", { awards, references }));
    else setError("");
    afterChange();
  };

  const startImport = async () => {
    try {
      const p = (await call("InspectAwardImport")) as ImportPreview | null;
      if (!p || !p.path) return;
      const plan = importPlan(p);
      if (plan.direct) {
        await runImport(p.path, plan.choices);
        return;
      }
      setChoices(plan.choices);
      setPreview(p);
    } catch (e) {
      report(e);
    }
  };

  const publish = async () => {
    if (!current || publishing === null) return;
    const version = catalogVersion(publishing);
    if (version === null) {
      report(new Error(t("awarddefs.badVersion")));
      return;
    }
    try {
      const path = String((await call("ExportAwardForCatalog", current.code.trim().toUpperCase(), version)) ?? "");
      setPublishing(null);
      if (path !== "") tell(t("awarddefs.exported", { path: shownPath(path) }));
    } catch (e) {
      report(e);
    }
  };

  const openFolder = () => call("OpenAwardsFolder").then(() => setError(""), report);

  const update = current ? updateFor(current.code, updates) : undefined;
  const meta = current ? metaFor(current.code, metas) : undefined;

  return (
    <Dialog open onOpenChange={(o) => !o && onClose()} title={t("awarddefs.title")} className="w-[min(980px,96vw)]">
      <div className="flex max-h-[75vh] gap-4 overflow-auto px-5 py-3" data-dialog="award-defs">
        <div className="flex w-60 shrink-0 flex-col gap-2">
          <ul className="flex-1 overflow-auto rounded border border-border" aria-label={t("awarddefs.list")}>
            {defs.map((d, i) => (
              <li key={i}>
                <button
                  type="button"
                  className={`w-full px-2 py-1 text-left text-sm hover:bg-accent ${i === selected ? "bg-accent" : ""}`}
                  aria-pressed={i === selected}
                  onClick={() => {
                    setSelected(i);
                    setPublishing(null);
                  }}
                >
                  <span className="font-mono">{d.code}</span> {d.name}
                  {catalogCodes !== null && isOwn(d.code, catalogCodes) && (
                    <span className="ml-1 rounded bg-muted px-1 text-xs" data-own="">
                      {t("awarddefs.own")}
                    </span>
                  )}
                </button>
              </li>
            ))}
          </ul>
          <button
            type="button"
            className={button}
            onClick={() => {
              setDefs((list) => [...list, newDef()]);
              setSelected(defs.length);
              setTab("edit");
            }}
          >
            {t("awarddefs.new")}
          </button>
        </div>

        <div className="flex min-w-0 flex-1 flex-col gap-2">
          {preview ? (
            <ImportPreviewPanel
              preview={preview}
              choices={choices}
              onChoice={(code, c) => setChoices((m) => ({ ...m, [code]: c }))}
              onImport={() => runImport(preview.path, choices).catch(report)}
              onCancel={() => setPreview(null)}
            />
          ) : current ? (
            <>
              {update && (
                <div role="status" className="rounded border border-border bg-muted p-2 text-sm" data-update-notice="">
                  <p>{t("awarddefs.updateNotice", { code: update.code, from: update.from, to: update.to })}</p>
                  <div className="mt-2 flex gap-2">
                    <button type="button" className={button} onClick={() => takeUpdate(update.code)}>
                      {t("awarddefs.takeUpdate")}
                    </button>
                    <button type="button" className={button} onClick={() => keepMine(update.code)}>
                      {t("awarddefs.keepMine")}
                    </button>
                  </div>
                </div>
              )}
              <div className="flex gap-2" role="tablist">
                {(["edit", "test"] as const).map((k) => (
                  <button key={k} type="button" role="tab" aria-selected={tab === k} className={button} onClick={() => setTab(k)}>
                    {t(k === "edit" ? "awarddefs.tabEdit" : "awarddefs.tabTest")}
                  </button>
                ))}
              </div>
              {tab === "edit" ? (
                <DefForm def={current} fields={fields} onChange={change} t={t} />
              ) : (
                <TestPanel code={current.code} t={t} />
              )}
              {meta && (
                <p className="text-sm" data-list-state="">
                  {t("awarddefs.listState", { count: meta.count, updated: meta.updated_at || t("awarddefs.never") })}
                  {meta.can_update && (
                    <button type="button" className={`${button} ml-2`} onClick={() => updateList(current.code)}>
                      {t("awarddefs.updateList")}
                    </button>
                  )}
                </p>
              )}
              {publishing !== null ? (
                <div className="flex items-end gap-2" data-publish="">
                  <label className="text-sm">
                    {t("awarddefs.version")}
                    <input className={input} value={publishing} onChange={(e) => setPublishing(e.target.value)} />
                  </label>
                  <button type="button" className={button} onClick={publish}>
                    {t("awarddefs.export")}
                  </button>
                  <button type="button" className={button} onClick={() => setPublishing(null)}>
                    {t("awarddefs.cancel")}
                  </button>
                </div>
              ) : (
                <button type="button" className={`${button} self-start`} onClick={() => setPublishing(String(nextVersion(current)))}>
                  {t("awarddefs.publish")}
                </button>
              )}
            </>
          ) : (
            <p className="text-sm opacity-70">{t("awarddefs.choose")}</p>
          )}
        </div>
      </div>
      {(error || notice) && (
        <p role={error ? "alert" : "status"} className={`px-5 text-sm ${error ? "text-destructive" : ""}`} data-message="">
          {error || notice}
        </p>
      )}
      <div className="flex flex-wrap justify-end gap-2 px-5 pt-2 pb-4">
        <button type="button" className={button} onClick={openFolder}>
          {t("awarddefs.folder")}
        </button>
        <button type="button" className={button} onClick={startImport}>
          {t("awarddefs.import")}
        </button>
        <button type="button" className={button} onClick={exportAll}>
          {t("awarddefs.export")}
        </button>
        <button type="button" className={button} onClick={reset}>
          {t("awarddefs.reset")}
        </button>
        <button type="button" className={button} onClick={save}>
          {t("awarddefs.save")}
        </button>
        <button type="button" className={button} onClick={onClose}>
          {t("awarddefs.close")}
        </button>
      </div>
    </Dialog>
  );
}

/** The kinds of award a definition may have. */
const AWARD_TYPES = ["QSOFIELDS", "REFERENCE", "DXCC"] as const;
/** How the primary rule finds references; empty means by code. */
const MATCH_BY = ["code", "description", "pattern"] as const;

/**
 * The allowed values, with the one a definition holds kept choosable when
 * it is none of them (an empty type marks an older definition); the empty
 * match-by (by code) comes first.
 */
function choicesWith(allowed: readonly string[], current: string, emptyFirst = false): string[] {
  const list = emptyFirst ? ["", ...allowed] : [...allowed];
  return list.includes(current) ? list : [current, ...list];
}

function DefForm({ def, fields, onChange, t }: { def: AwardDef; fields: string[]; onChange(p: Partial<AwardDef>): void; t: T }) {
  const ids = useId();
  const text = (k: string) => String(def[k] ?? "");
  const field = text("field");
  const choices = field !== "" && !fields.includes(field) ? [field, ...fields] : fields;
  return (
    <div className="grid grid-cols-2 gap-2" data-def-form="">
      <label className="text-sm">
        {t("awarddefs.code")}
        <input className={input} value={def.code} onChange={(e) => onChange({ code: e.target.value })} />
      </label>
      <label className="text-sm">
        {t("awarddefs.name")}
        <input className={input} value={def.name} onChange={(e) => onChange({ name: e.target.value })} />
      </label>
      <label className="col-span-2 text-sm">
        {t("awarddefs.description")}
        <input className={input} value={text("description")} onChange={(e) => onChange({ description: e.target.value })} />
      </label>
      {/* The label stands beside the choices rather than around them, so
          that its text is the label alone, not the choices' too. */}
      <div className="text-sm">
        <label htmlFor={`${ids}-type`}>{t("awarddefs.type")}</label>
        <select id={`${ids}-type`} name="type" className={input} value={text("type")} onChange={(e) => onChange({ type: e.target.value })}>
          {choicesWith(AWARD_TYPES, text("type")).map((v) => (
            <option key={v} value={v}>
              {v === "" ? t("awarddefs.typeUnset") : (AWARD_TYPES as readonly string[]).includes(v) ? t(`awarddefs.type.${v}`) : v}
            </option>
          ))}
        </select>
      </div>
      <label className="text-sm">
        {t("awarddefs.field")}
        <select className={input} value={field} onChange={(e) => onChange({ field: e.target.value })}>
          <option value="">{t("awarddefs.noField")}</option>
          {choices.map((f) => (
            <option key={f} value={f}>
              {f}
            </option>
          ))}
        </select>
      </label>
      <div className="text-sm">
        <label htmlFor={`${ids}-match`}>{t("awarddefs.matchBy")}</label>
        <select id={`${ids}-match`} name="match_by" className={input} value={text("match_by")} onChange={(e) => onChange({ match_by: e.target.value })}>
          {choicesWith(MATCH_BY, text("match_by"), true).map((v) => (
            <option key={v} value={v}>
              {v === "" ? t("awarddefs.matchBy.default") : (MATCH_BY as readonly string[]).includes(v) ? t(`awarddefs.matchBy.${v}`) : v}
            </option>
          ))}
        </select>
      </div>
      <label className="text-sm">
        {t("awarddefs.pattern")}
        <input className={input} value={text("pattern")} onChange={(e) => onChange({ pattern: e.target.value })} />
      </label>
      <label className="text-sm">
        {t("awarddefs.confirm")}
        <input className={input} value={listText(def.confirm)} onChange={(e) => onChange({ confirm: textList(e.target.value) })} />
      </label>
      <label className="text-sm">
        {t("awarddefs.validate")}
        <input className={input} value={listText(def.validate)} onChange={(e) => onChange({ validate: textList(e.target.value) })} />
      </label>
      <label className="text-sm">
        {t("awarddefs.bands")}
        <input className={input} value={listText(def.valid_bands)} onChange={(e) => onChange({ valid_bands: textList(e.target.value) })} />
      </label>
      <label className="text-sm">
        {t("awarddefs.modes")}
        <input className={input} value={listText(def.valid_modes)} onChange={(e) => onChange({ valid_modes: textList(e.target.value) })} />
      </label>
      <label className="text-sm">
        {t("awarddefs.total")}
        <input
          className={input}
          type="number"
          min={0}
          value={Number(def.total ?? 0)}
          onChange={(e) => onChange({ total: Math.max(0, Math.trunc(Number(e.target.value) || 0)) })}
        />
      </label>
      <div className="flex items-end gap-4 text-sm">
        <label>
          <input type="checkbox" checked={def.valid === true} onChange={(e) => onChange({ valid: e.target.checked })} /> {t("awarddefs.valid")}
        </label>
        <label>
          <input type="checkbox" checked={def.exact_match === true} onChange={(e) => onChange({ exact_match: e.target.checked })} />{" "}
          {t("awarddefs.exactMatch")}
        </label>
      </div>
    </div>
  );
}

function TestPanel({ code, t }: { code: string; t: T }) {
  const [callsign, setCallsign] = useState("");
  const [groups, setGroups] = useState<ReturnType<typeof groupExplained>>([]);
  const [error, setError] = useState("");
  const run = async () => {
    try {
      const list = (await call("ExplainAward", code, callsign)) as Explained[] | null;
      setGroups(groupExplained(Array.isArray(list) ? list : []));
      setError("");
    } catch (e) {
      setGroups([]);
      setError(errorText(e));
    }
  };
  return (
    <div className="flex flex-col gap-2" data-test-panel="">
      <p className="text-xs opacity-70">{t("awarddefs.testHint")}</p>
      <div className="flex items-end gap-2">
        <label className="text-sm">
          {t("awarddefs.callsign")}
          <input className={input} value={callsign} onChange={(e) => setCallsign(e.target.value)} />
        </label>
        <button type="button" className={button} onClick={run}>
          {t("awarddefs.test")}
        </button>
      </div>
      {error && (
        <p role="alert" className="text-sm text-destructive">
          {error}
        </p>
      )}
      {groups.map((g, i) => (
        <div key={i} className="rounded border border-border p-2 text-sm" data-explain-group="">
          <p className="font-semibold">{t("awarddefs.qsos", { count: g.qsos.length })}</p>
          <ul>
            {g.qsos.map((q, j) => (
              <li key={j} className="font-mono text-xs">
                {[q.callsign, q.qso_date, q.band, q.mode, q.state].filter((v) => v !== undefined && v !== "").map(String).join(" ")}
              </li>
            ))}
          </ul>
          <pre className="mt-1 overflow-auto text-xs whitespace-pre-wrap">{JSON.stringify(g.explanation, null, 2)}</pre>
        </div>
      ))}
    </div>
  );
}

function ImportPreviewPanel(props: {
  preview: ImportPreview;
  choices: Record<string, ImportChoice>;
  onChoice(code: string, c: ImportChoice): void;
  onImport(): void;
  onCancel(): void;
}) {
  const t = useT();
  return (
    <div className="flex flex-col gap-2" data-import-preview="">
      <p className="text-sm font-semibold">{t("awarddefs.previewTitle", { path: shownPath(props.preview.path) })}</p>
      <table className="text-sm">
        <tbody>
          {props.preview.awards.map((a, i) => (
            <tr key={i} data-code={a.code}>
              <td className="pr-2 font-mono">{a.code}</td>
              <td className="pr-2">{a.name}</td>
              <td className="pr-2">{t("awarddefs.refsInFile", { count: a.references })}</td>
              <td className="pr-2">
                {a.exists ? (
                  <>
                    {t("awarddefs.mine", { name: a.mine_name, count: a.mine_refs })}
                    {a.protected && <span className="ml-1 rounded bg-muted px-1 text-xs">{t("awarddefs.protected")}</span>}
                  </>
                ) : (
                  t("awarddefs.willAdd")
                )}
              </td>
              <td>
                {a.exists && (
                  <select
                    className={input}
                    aria-label={a.code}
                    value={props.choices[a.code] ?? "skip"}
                    onChange={(e) => props.onChoice(a.code, e.target.value as ImportChoice)}
                  >
                    {(["skip", "replace", "copy"] as const).map((c) => (
                      <option key={c} value={c}>
                        {t(`awarddefs.choice.${c}`)}
                      </option>
                    ))}
                  </select>
                )}
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <div className="flex gap-2">
        <button type="button" className={button} onClick={props.onImport}>
          {t("awarddefs.doImport")}
        </button>
        <button type="button" className={button} onClick={props.onCancel}>
          {t("awarddefs.cancel")}
        </button>
      </div>
    </div>
  );
}
