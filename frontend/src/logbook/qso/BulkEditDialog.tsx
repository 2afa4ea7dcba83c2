import { useState } from "react";

import { call, errorText } from "../../bridge";
import { useT } from "../../core/i18n/LanguageProvider";
import { Dialog } from "../../core/shell/Dialog";
import { BULK_GROUPS, BULK_START, bulkKind, bulkLabelKey, bulkUpper, bulkValue } from "./bulkFields";
import { QSL_STATUSES } from "./editorModel";

const input = "w-full rounded border border-input bg-background px-2 py-1 text-sm";

/** Sets one field on every selected contact at once. */
export function BulkEditDialog(props: { ids: number[]; onDone(): void; onClose(): void }) {
  const t = useT();
  const [field, setField] = useState(BULK_START.field);
  const [value, setValue] = useState(BULK_START.value);
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<{ ok: boolean; text: string } | null>(null);
  const kind = bulkKind(field);

  const changeField = (f: string) => {
    if (bulkKind(f) !== kind) setValue("");
    setField(f);
    setResult(null);
  };

  const apply = async () => {
    setBusy(true);
    setResult(null);
    try {
      const n = Number(await call("BulkUpdateField", props.ids, field, bulkValue(field, value))) || 0;
      setResult({ ok: true, text: t("bulk.done", { n }) });
      props.onDone();
    } catch (err) {
      setResult({ ok: false, text: errorText(err) });
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog open onOpenChange={(o) => !o && props.onClose()} title={t("bulk.title")} className="w-[min(520px,94vw)]">
      <div className="flex flex-col gap-3 px-5 py-3 text-sm">
        <p className="text-xs text-muted-foreground">{t("bulk.subtitle", { n: props.ids.length })}</p>
        <label className="flex flex-col gap-1 text-xs text-muted-foreground">
          {t("bulk.field")}
          <select className={input} value={field} onChange={(e) => changeField(e.target.value)} aria-label={t("bulk.field")}>
            {BULK_GROUPS.map((g) => (
              <optgroup key={g.id} label={t(`bulk.group.${g.id}`)}>
                {g.fields.map((f) => (
                  <option key={f} value={f}>
                    {t(bulkLabelKey(f))}
                  </option>
                ))}
              </optgroup>
            ))}
          </select>
        </label>
        <label className="flex flex-col gap-1 text-xs text-muted-foreground">
          {t("bulk.value")}
          {kind === "status" ? (
            <select className={input} value={value} onChange={(e) => setValue(e.target.value)} aria-label={t("bulk.value")}>
              {QSL_STATUSES.map((s) => (
                <option key={s} value={s}>
                  {s === "" ? t("bulk.blank") : `${s} — ${t(`qedit.status.${s}`)}`}
                </option>
              ))}
            </select>
          ) : kind === "date" ? (
            <input type="date" className={input} value={value} onChange={(e) => setValue(e.target.value)} aria-label={t("bulk.value")} />
          ) : (
            <input
              type="text"
              className={input}
              value={value}
              placeholder={kind === "freq" ? t("bulk.freqHint") : undefined}
              inputMode={kind === "freq" ? "decimal" : undefined}
              onChange={(e) => setValue(bulkUpper(field) ? e.target.value.toUpperCase() : e.target.value)}
              aria-label={t("bulk.value")}
            />
          )}
        </label>
        {result && (
          <p role={result.ok ? "status" : "alert"} className={result.ok ? "text-success" : "text-danger select-text"}>
            {result.text}
          </p>
        )}
      </div>
      <div className="flex justify-end gap-2 border-t border-border px-5 py-3">
        <button type="button" className="rounded border border-border px-3 py-1 text-sm hover:bg-accent" onClick={props.onClose}>
          {t("bulk.cancel")}
        </button>
        <button
          type="button"
          disabled={busy || props.ids.length === 0}
          className="rounded bg-primary px-3 py-1 text-sm text-primary-foreground hover:opacity-90 disabled:opacity-50"
          onClick={() => void apply()}
        >
          {busy ? t("bulk.applying") : t("bulk.apply")}
        </button>
      </div>
    </Dialog>
  );
}
