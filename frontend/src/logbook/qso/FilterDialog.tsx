import { X } from "lucide-react";
import { useMemo, useState } from "react";

import { useT } from "../../core/i18n/LanguageProvider";
import { storePref } from "../../core/prefs/mirror";
import { localGet } from "../../core/prefs/storage";
import { Dialog } from "../../core/shell/Dialog";
import {
  FILTER_FIELDS,
  filterKind,
  newCondition,
  operatorAfterFieldChange,
  operatorsFor,
  parsePresets,
  pickerDate,
  PRESETS_KEY,
  takesValue,
  type SavedFilter,
} from "./filterFields";
import type { Condition } from "./types";

const input = "rounded border border-input bg-background px-2 py-1 text-sm";
const button = "rounded border border-border px-3 py-1 text-sm hover:bg-accent";

/**
 * The QSO filter: conditions joined by AND or OR, and named presets. Any way
 * of closing except "Cancel" applies the conditions.
 */
export function FilterDialog(props: {
  conditions: Condition[];
  match: "AND" | "OR";
  onApply(conditions: Condition[], match: "AND" | "OR"): void;
  onClose(): void;
}) {
  const t = useT();
  const [conds, setConds] = useState<Condition[]>(() => props.conditions.map((c) => ({ ...c })));
  const [match, setMatch] = useState<"AND" | "OR">(props.match);
  const [presets, setPresets] = useState<Record<string, SavedFilter>>(() => parsePresets(localGet(PRESETS_KEY)));
  const [presetName, setPresetName] = useState("");

  const fields = useMemo(
    () => [...FILTER_FIELDS].map((f) => ({ f, label: t(`field.${f}`) })).sort((a, b) => a.label.localeCompare(b.label)),
    [t],
  );
  const presetNames = Object.keys(presets).sort((a, b) => a.localeCompare(b));

  const apply = () => {
    props.onApply(
      conds.filter((c) => c.field && c.op),
      match,
    );
    props.onClose();
  };

  const update = (i: number, patch: Partial<Condition>) => setConds((cs) => cs.map((c, j) => (j === i ? { ...c, ...patch } : c)));

  const changeField = (i: number, field: string) => {
    const c = conds[i];
    const kindChanged = filterKind(field) !== filterKind(c.field);
    update(i, { field, op: operatorAfterFieldChange(field, c.op), value: kindChanged ? "" : c.value });
  };

  const storePresets = (next: Record<string, SavedFilter>) => {
    setPresets(next);
    void storePref(PRESETS_KEY, JSON.stringify(next));
  };

  const savePreset = () => {
    const name = presetName.trim();
    if (!name) return;
    storePresets({ ...presets, [name]: { conditions: conds.map((c) => ({ ...c })), match } });
  };

  const loadPreset = (name: string) => {
    const p = presets[name];
    if (!p) return;
    setConds(p.conditions.map((c) => ({ ...c })));
    setMatch(p.match);
  };

  const deletePreset = (name: string) => {
    const next = { ...presets };
    delete next[name];
    storePresets(next);
  };

  const valueInput = (c: Condition, i: number) => {
    const kind = filterKind(c.field);
    const disabled = !takesValue(c.op);
    const common = {
      "aria-label": t("fltb.value"),
      disabled,
      className: `${input} w-48 disabled:opacity-50`,
      onKeyDown: (e: React.KeyboardEvent) => {
        if (e.key === "Enter") {
          e.preventDefault();
          apply();
        }
      },
    };
    if (kind === "date" || kind === "adifDate") {
      return <input {...common} type="date" value={pickerDate(c.value)} onChange={(e) => update(i, { value: e.target.value })} />;
    }
    if (kind === "number") {
      return <input {...common} type="number" value={c.value} onChange={(e) => update(i, { value: e.target.value })} />;
    }
    return <input {...common} type="text" value={c.value} onChange={(e) => update(i, { value: e.target.value })} />;
  };

  return (
    <Dialog open onOpenChange={(o) => !o && apply()} title={t("fltb.title")} className="w-[min(860px,95vw)]">
      <div className="flex flex-wrap items-center gap-3 px-5 py-3 text-sm">
        <span>{t("fltb.match")}</span>
        <label className="flex items-center gap-1">
          <input type="radio" name="fltb-match" checked={match === "AND"} onChange={() => setMatch("AND")} />
          {t("fltb.matchAll")}
        </label>
        <label className="flex items-center gap-1">
          <input type="radio" name="fltb-match" checked={match === "OR"} onChange={() => setMatch("OR")} />
          {t("fltb.matchAny")}
        </label>
        {presetNames.length > 0 && (
          <details className="relative ml-auto" data-presets="">
            <summary className={`${button} cursor-pointer list-none`}>{t("fltb.loadPreset")}</summary>
            <ul className="absolute right-0 z-10 mt-1 min-w-[220px] rounded border border-border bg-popover py-1 shadow-card">
              {presetNames.map((name) => (
                <li key={name} className="flex items-center gap-1 px-2">
                  <button
                    type="button"
                    className="flex-1 rounded px-1 py-0.5 text-left hover:bg-accent"
                    onClick={(e) => {
                      loadPreset(name);
                      (e.currentTarget.closest("details") as HTMLDetailsElement | null)?.removeAttribute("open");
                    }}
                  >
                    {name}
                  </button>
                  <button
                    type="button"
                    aria-label={t("fltb.deletePreset", { name })}
                    title={t("fltb.deletePreset", { name })}
                    className="rounded p-0.5 text-muted-foreground hover:bg-accent hover:text-foreground"
                    onClick={() => deletePreset(name)}
                  >
                    <X size={12} aria-hidden="true" />
                  </button>
                </li>
              ))}
            </ul>
          </details>
        )}
      </div>
      <div className="max-h-[55vh] overflow-auto px-5 pb-2" data-conditions="">
        {conds.length === 0 && <p className="py-3 text-sm text-muted-foreground">{t("fltb.empty")}</p>}
        {conds.map((c, i) => (
          <div key={i} className="flex items-center gap-2 py-1" data-condition={i}>
            <span className="w-14 text-right text-xs font-semibold text-muted-foreground">
              {i === 0 ? t("fltb.where") : match === "OR" ? t("fltb.or") : t("fltb.and")}
            </span>
            <select aria-label={t("fltb.field")} value={c.field} onChange={(e) => changeField(i, e.target.value)} className={`${input} w-56`}>
              {fields.map(({ f, label }) => (
                <option key={f} value={f}>
                  {label}
                </option>
              ))}
            </select>
            <select aria-label={t("fltb.operator")} value={c.op} onChange={(e) => update(i, { op: e.target.value })} className={`${input} w-48`}>
              {operatorsFor(c.field).map((op) => (
                <option key={op} value={op}>
                  {t(`fltb.op.${op}`)}
                </option>
              ))}
            </select>
            {valueInput(c, i)}
            <button
              type="button"
              aria-label={t("fltb.remove")}
              title={t("fltb.remove")}
              onClick={() => setConds((cs) => cs.filter((_, j) => j !== i))}
              className="rounded p-1 text-muted-foreground hover:bg-accent hover:text-foreground"
            >
              <X size={14} aria-hidden="true" />
            </button>
          </div>
        ))}
        <button type="button" className={`${button} mt-2`} onClick={() => setConds((cs) => [...cs, newCondition()])}>
          {t("fltb.add")}
        </button>
      </div>
      <div className="flex flex-wrap items-center gap-2 border-t border-border px-5 py-3">
        <input
          type="text"
          value={presetName}
          onChange={(e) => setPresetName(e.target.value)}
          placeholder={t("fltb.presetName")}
          aria-label={t("fltb.presetName")}
          className={`${input} w-48`}
        />
        <button type="button" className={button} onClick={savePreset} disabled={!presetName.trim()}>
          {t("fltb.savePreset")}
        </button>
        <span className="flex-1" />
        <button type="button" className={button} onClick={() => setConds([])}>
          {t("fltb.clear")}
        </button>
        <button type="button" className={button} onClick={props.onClose}>
          {t("fltb.cancel")}
        </button>
        <button type="button" className="rounded bg-primary px-3 py-1 text-sm text-primary-foreground hover:opacity-90" onClick={apply}>
          {t("fltb.apply")}
        </button>
      </div>
    </Dialog>
  );
}
