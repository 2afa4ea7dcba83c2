import { useState } from "react";

import { useT } from "../../core/i18n/LanguageProvider";
import { Dialog } from "../../core/shell/Dialog";
import { COLUMN_GROUPS, columnsOf } from "./columns";
import type { AwardDef } from "./types";

/**
 * Which columns a grid shows: one box per group with "all" and "none", the
 * award columns, and the way back to the default columns. Every change
 * applies at once.
 */
export function ColumnPicker(props: {
  open: boolean;
  onClose(): void;
  visible: Record<string, boolean>;
  awardDefs: readonly AwardDef[];
  awardShown: string[];
  onChange(visible: Record<string, boolean>, awards: string[]): void;
  onReset(): void;
}) {
  const t = useT();
  const [visible, setVisible] = useState(props.visible);
  const [awards, setAwards] = useState(props.awardShown);

  const change = (next: Record<string, boolean>, nextAwards = awards) => {
    setVisible(next);
    setAwards(nextAwards);
    props.onChange(next, nextAwards);
  };

  const setGroup = (ids: string[], on: boolean) => {
    const next = { ...visible };
    for (const id of ids) next[id] = on;
    change(next);
  };

  const reset = () => {
    props.onReset();
    props.onClose();
  };

  return (
    <Dialog open={props.open} onOpenChange={(o) => !o && props.onClose()} title={t("ag2.pickerTitle")} className="w-[min(1100px,95vw)]">
      <div className="grid max-h-[70vh] grid-cols-[repeat(auto-fill,minmax(200px,1fr))] gap-3 overflow-auto px-5 py-3 text-sm">
        {COLUMN_GROUPS.map((g) => {
          const ids = columnsOf(g).map((c) => c.id);
          return (
            <fieldset key={g} className="rounded border border-border p-2" data-column-group={g}>
              <legend className="flex w-full items-center gap-2 px-1 text-xs font-semibold">
                <span className="flex-1">{t(`ag2.group.${g}`)}</span>
                <button type="button" className="text-primary hover:underline" onClick={() => setGroup(ids, true)}>
                  {t("ag2.all")}
                </button>
                <button type="button" className="text-primary hover:underline" onClick={() => setGroup(ids, false)}>
                  {t("ag2.none")}
                </button>
              </legend>
              {ids.map((id) => (
                <label key={id} className="flex items-center gap-2 py-0.5">
                  <input
                    type="checkbox"
                    checked={visible[id] ?? false}
                    onChange={(e) => change({ ...visible, [id]: e.target.checked })}
                  />
                  {t(`field.${id}`)}
                </label>
              ))}
            </fieldset>
          );
        })}
        <fieldset className="rounded border border-border p-2" data-column-group="awards">
          <legend className="px-1 text-xs font-semibold">{t("ag2.group.awards")}</legend>
          {props.awardDefs.length === 0 && <p className="text-muted-foreground">{t("ag2.noAwards")}</p>}
          {props.awardDefs.map((a) => (
            <label key={a.code} className="flex items-center gap-2 py-0.5">
              <input
                type="checkbox"
                checked={awards.includes(a.code)}
                onChange={(e) =>
                  change(visible, e.target.checked ? [...awards, a.code] : awards.filter((c) => c !== a.code))
                }
              />
              <span className="font-mono">{a.code}</span>
              <span className="text-muted-foreground">{a.name}</span>
            </label>
          ))}
        </fieldset>
      </div>
      <div className="flex justify-end gap-2 border-t border-border px-5 py-3">
        <button type="button" className="rounded border border-border px-3 py-1 text-sm hover:bg-accent" onClick={reset}>
          {t("ag2.resetDefaults")}
        </button>
        <button
          type="button"
          className="rounded bg-primary px-3 py-1 text-sm text-primary-foreground hover:opacity-90"
          onClick={props.onClose}
        >
          {t("ag2.done")}
        </button>
      </div>
    </Dialog>
  );
}
