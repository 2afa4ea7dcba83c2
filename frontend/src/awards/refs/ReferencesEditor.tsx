import { useCallback, useEffect, useRef, useState } from "react";

import { call, errorText } from "../../bridge";
import { useT } from "../../core/i18n/LanguageProvider";
import {
  EDITOR_SEARCH_DELAY_MS,
  EDITOR_SEARCH_LIMIT,
  FULL_LIST_MAX,
  MIN_SEARCH_CHARS,
  naturalOrder,
  newRef,
  searchRefs,
  type AwardPreset,
  type AwardRef,
} from "./refs";

const INPUT = "rounded border border-input bg-background px-2 py-1 text-sm";
const BUTTON = "rounded border border-border px-2 py-1 text-sm hover:bg-muted disabled:opacity-50";

interface Meta {
  code: string;
  count: number;
  updated_at: string;
}

/**
 * The reference list of one award: the whole list while it is small, a
 * search above that; the built-in list, the presets, pasted text, new rows,
 * edits and deletions. The list is read again after every change, and the
 * host is told so it can refresh its overview.
 */
export function ReferencesEditor({ code, onChanged }: { code: string; onChanged?(): void }) {
  const t = useT();
  const [meta, setMeta] = useState<Meta | null>(null);
  const [rows, setRows] = useState<AwardRef[]>([]);
  const [query, setQuery] = useState("");
  const [hasBuiltin, setHasBuiltin] = useState(false);
  const [presets, setPresets] = useState<AwardPreset[]>([]);
  const [preset, setPreset] = useState("");
  const [paste, setPaste] = useState("");
  const [newCode, setNewCode] = useState("");
  const [message, setMessage] = useState("");
  const [busy, setBusy] = useState(false);
  const seq = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const large = (meta?.count ?? 0) > FULL_LIST_MAX;

  const load = useCallback(
    async (text: string) => {
      const n = ++seq.current;
      try {
        const all: unknown = await call("GetAwardReferenceMeta");
        const mine = (Array.isArray(all) ? (all as Meta[]) : []).find((m) => m.code.trim().toUpperCase() === code.trim().toUpperCase()) ?? null;
        if (n !== seq.current) return;
        setMeta(mine);
        let list: AwardRef[] = [];
        if ((mine?.count ?? 0) <= FULL_LIST_MAX) {
          const got: unknown = await call("ListAwardReferences", code);
          list = Array.isArray(got) ? (got as AwardRef[]) : [];
        } else if (text.trim().length >= MIN_SEARCH_CHARS) {
          list = await searchRefs(code, text.trim(), 0, EDITOR_SEARCH_LIMIT);
        }
        if (n === seq.current) setRows(naturalOrder(list));
      } catch (err) {
        if (n === seq.current) setMessage(errorText(err));
      }
    },
    [code],
  );

  useEffect(() => {
    setQuery("");
    setMessage("");
    void load("");
    call("HasBuiltinReferences", code).then((v: unknown) => setHasBuiltin(v === true), () => setHasBuiltin(false));
    call("GetAwardPresets").then(
      (v: unknown) => setPresets(Array.isArray(v) ? (v as AwardPreset[]) : []),
      () => setPresets([]),
    );
    return () => {
      if (timer.current) clearTimeout(timer.current);
    };
  }, [code, load]);

  const typed = (text: string) => {
    setQuery(text);
    if (timer.current) clearTimeout(timer.current);
    if (text.trim().length < MIN_SEARCH_CHARS) {
      seq.current++;
      setRows([]);
      return;
    }
    timer.current = setTimeout(() => void load(text), EDITOR_SEARCH_DELAY_MS);
  };

  /** Runs one change, then reads the list again. */
  const change = async (op: () => Promise<unknown>, done?: (result: unknown) => string) => {
    if (busy) return;
    setBusy(true);
    setMessage("");
    try {
      const result = await op();
      if (done) setMessage(done(result));
    } catch (err) {
      setMessage(errorText(err));
    } finally {
      setBusy(false);
      await load(query);
      onChanged?.();
    }
  };
  const stored = (n: unknown) => t("awrefs.stored", { n: Number(n) });

  const addRow = () => {
    const ref = newRef(newCode);
    if (!ref.code) return;
    void change(() => call("SaveAwardReference", code, ref)).then(() => setNewCode(""));
  };

  return (
    <div className="flex flex-col gap-2 text-sm" data-references-editor={code}>
      <div className="flex flex-wrap items-center gap-2">
        <span data-refs-count>{t("awrefs.count", { n: meta?.count ?? 0 })}</span>
        {meta?.updated_at && <span className="text-muted-foreground">{t("awrefs.updated", { at: meta.updated_at })}</span>}
      </div>
      <div className="flex flex-wrap items-center gap-2">
        {hasBuiltin && (
          <button type="button" className={BUTTON} disabled={busy} data-refs-builtin onClick={() => void change(() => call("PopulateBuiltinReferences", code), stored)}>
            {t("awrefs.builtin")}
          </button>
        )}
        {presets.length > 0 && (
          <>
            <select className={INPUT} aria-label={t("awrefs.preset")} value={preset} onChange={(e) => setPreset(e.target.value)} data-refs-preset>
              <option value="">{t("awrefs.preset")}</option>
              {presets.map((p) => (
                <option key={p.key} value={p.key}>
                  {p.name}
                </option>
              ))}
            </select>
            <button type="button" className={BUTTON} disabled={busy || !preset} data-refs-apply-preset onClick={() => void change(() => call("ApplyAwardPreset", code, preset), stored)}>
              {t("awrefs.applyPreset")}
            </button>
          </>
        )}
      </div>
      <details>
        <summary className="cursor-pointer">{t("awrefs.paste")}</summary>
        <textarea className={`${INPUT} mt-1 h-24 w-full font-mono`} value={paste} onChange={(e) => setPaste(e.target.value)} placeholder={t("awrefs.pasteHint")} data-refs-paste />
        <button type="button" className={BUTTON} disabled={busy || !paste.trim()} data-refs-import onClick={() => void change(() => call("ImportAwardReferencesText", code, paste), stored)}>
          {t("awrefs.import")}
        </button>
      </details>
      <div className="flex items-center gap-2">
        <input className={`${INPUT} uppercase`} value={newCode} onChange={(e) => setNewCode(e.target.value)} placeholder={t("awrefs.newCode")} aria-label={t("awrefs.newCode")} data-refs-new-code />
        <button type="button" className={BUTTON} disabled={busy || !newCode.trim()} data-refs-add onClick={addRow}>
          {t("awrefs.add")}
        </button>
      </div>
      {large && (
        <input className={INPUT} value={query} onChange={(e) => typed(e.target.value)} placeholder={t("awrefs.searchHint")} aria-label={t("awrefs.search")} data-refs-search />
      )}
      {message && (
        <p role="status" className="text-xs select-text" data-refs-message>
          {message}
        </p>
      )}
      <table className="w-full">
        <thead className="text-xs text-muted-foreground">
          <tr>
            <th className="text-left">{t("awrefs.code")}</th>
            <th className="text-left">{t("awrefs.name")}</th>
            <th className="text-left">{t("awrefs.group")}</th>
            <th className="text-left">{t("awrefs.subgrp")}</th>
            <th className="text-left">DXCC</th>
            <th className="text-left">{t("awrefs.valid")}</th>
            <th />
          </tr>
        </thead>
        <tbody>
          {rows.map((r) => (
            <RefRow key={r.code} row={r} busy={busy} onSave={(ref) => void change(() => call("SaveAwardReference", code, ref))} onDelete={() => void change(() => call("DeleteAwardReference", code, r.code))} />
          ))}
        </tbody>
      </table>
    </div>
  );
}

function RefRow({ row, busy, onSave, onDelete }: { row: AwardRef; busy: boolean; onSave(ref: AwardRef): void; onDelete(): void }) {
  const t = useT();
  const [draft, setDraft] = useState(row);
  useEffect(() => setDraft(row), [row]);
  const edited = JSON.stringify(draft) !== JSON.stringify(row);
  const text = (name: "name" | "group" | "subgrp") => (
    <td className="pr-1">
      <input className={`${INPUT} w-full`} aria-label={t(`awrefs.${name}`)} value={draft[name]} onChange={(e) => setDraft({ ...draft, [name]: e.target.value })} />
    </td>
  );
  return (
    <tr data-ref-row={row.code}>
      <td className="pr-2 font-mono">{row.code}</td>
      {text("name")}
      {text("group")}
      {text("subgrp")}
      <td className="pr-1">
        <input className={`${INPUT} w-20`} inputMode="numeric" aria-label="DXCC" value={String(draft.dxcc)} onChange={(e) => setDraft({ ...draft, dxcc: Number.parseInt(e.target.value, 10) || 0 })} />
      </td>
      <td className="pr-1">
        <input type="checkbox" aria-label={t("awrefs.valid")} checked={draft.valid} onChange={(e) => setDraft({ ...draft, valid: e.target.checked })} />
      </td>
      <td className="whitespace-nowrap">
        <button type="button" className={BUTTON} disabled={busy || !edited} data-ref-save onClick={() => onSave(draft)}>
          {t("awrefs.save")}
        </button>{" "}
        <button type="button" className={BUTTON} disabled={busy} data-ref-delete onClick={onDelete}>
          {t("awrefs.delete")}
        </button>
      </td>
    </tr>
  );
}
