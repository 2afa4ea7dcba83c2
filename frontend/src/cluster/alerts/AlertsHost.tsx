import { useCallback, useEffect, useRef, useState } from "react";

import { call, errorText, on } from "../../bridge";
import { useT } from "../../core/i18n/LanguageProvider";
import { ConfirmDialog } from "../../logbook/qso/ConfirmDialog";
import { registerMenuAction } from "../../core/shell/actions";
import { Dialog } from "../../core/shell/Dialog";
import type { Messages } from "../../core/shell/messages";
import {
  commasToList,
  firedFrom,
  linesToList,
  LIST_KEYS,
  newRule,
  playChime,
  ruleFrom,
  withList,
  type AlertRule,
  type FiredAlert,
  type ListKey,
} from "./model";

// Fired alerts kept for the list; older ones go.
const KEEP_ALERTS = 100;

const input = "w-full rounded border border-border bg-background px-2 py-1 text-sm";
const button = "rounded border border-border px-3 py-1 text-sm hover:bg-accent disabled:opacity-50";

/** Tools → alert management, and the page's side of "alert:fired". */
export function AlertsHost({ messages }: { messages: Messages }) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const [fired, setFired] = useState<(FiredAlert & { at: number })[]>([]);
  const tRef = useRef(t);
  tRef.current = t;

  useEffect(() => {
    const offs = [
      registerMenuAction("alerts", () => setOpen(true)),
      on("alert:fired", (p) => {
        const a = firedFrom(p);
        if (!a) return;
        if (a.sound) playChime();
        if (a.visual) {
          messages.toast(tRef.current("alerts.notice", { rule: a.rule, call: a.call, band: a.band, country: a.country }));
          setFired((list) => [{ ...a, at: Date.now() }, ...list].slice(0, KEEP_ALERTS));
        }
      }),
    ];
    return () => offs.forEach((off) => off());
  }, [messages]);

  return open ? <AlertDialog fired={fired} onClose={() => setOpen(false)} /> : null;
}

function AlertDialog({ fired, onClose }: { fired: (FiredAlert & { at: number })[]; onClose(): void }) {
  const t = useT();
  const [rules, setRules] = useState<AlertRule[]>([]);
  const [editing, setEditing] = useState<AlertRule | null>(null);
  const [emailTo, setEmailTo] = useState("");
  const [error, setError] = useState("");
  const [confirming, setConfirming] = useState(false);

  const reload = useCallback(async (select?: string) => {
    const list = ((await call("ListAlertRules")) ?? []) as unknown[];
    const read = Array.isArray(list) ? list.map(ruleFrom) : [];
    setRules(read);
    if (select !== undefined) setEditing(read.find((r) => r.id === select) ?? null);
  }, []);

  useEffect(() => {
    reload().catch((e) => setError(errorText(e)));
    call("GetAlertEmailTo").then(
      (v: unknown) => setEmailTo(String(v ?? "")),
      () => setEmailTo(""),
    );
  }, [reload]);

  const save = async () => {
    if (!editing) return;
    if (editing.name.trim() === "") {
      setError(t("alerts.nameRequired"));
      return;
    }
    try {
      const stored = ruleFrom(await call("SaveAlertRule", editing));
      setError("");
      await reload(stored.id);
    } catch (e) {
      setError(errorText(e));
    }
  };

  const remove = async () => {
    if (!editing) return;
    try {
      await call("DeleteAlertRule", editing.id);
      setEditing(null);
      setError("");
      await reload();
    } catch (e) {
      setError(errorText(e));
    }
  };

  const askRemove = () => {
    if (!editing) return;
    // A rule never saved exists only here.
    if (editing.id === "") setEditing(null);
    else setConfirming(true);
  };

  const saveEmailTo = () => {
    call("SetAlertEmailTo", emailTo).then(
      () => setError(""),
      (e) => setError(errorText(e)),
    );
  };

  return (
    <Dialog open onOpenChange={(o) => !o && onClose()} title={t("alerts.title")} className="w-[min(860px,96vw)]">
      <div className="flex max-h-[75vh] gap-4 overflow-auto px-5 py-3" data-dialog="alerts">
        <div className="flex w-56 shrink-0 flex-col gap-2">
          <ul className="flex-1 overflow-auto rounded border border-border" aria-label={t("alerts.rules")}>
            {rules.map((r) => (
              <li key={r.id}>
                <button
                  type="button"
                  className={`w-full px-2 py-1 text-left text-sm hover:bg-accent ${editing?.id === r.id ? "bg-accent" : ""} ${r.enabled ? "" : "opacity-60"}`}
                  aria-pressed={editing?.id === r.id}
                  onClick={() => {
                    setEditing(r);
                    setError("");
                  }}
                >
                  {r.name}
                </button>
              </li>
            ))}
          </ul>
          <button type="button" className={button} onClick={() => setEditing(newRule(t("alerts.newName")))}>
            {t("alerts.new")}
          </button>
          <label className="text-sm">
            {t("alerts.emailTo")}
            <input className={input} type="email" value={emailTo} onChange={(e) => setEmailTo(e.target.value)} onBlur={saveEmailTo} />
          </label>
        </div>
        <div className="flex min-w-0 flex-1 flex-col gap-2">
          {editing ? <RuleEditor rule={editing} onChange={setEditing} /> : <p className="text-sm opacity-70">{t("alerts.choose")}</p>}
          {error && (
            <p role="alert" className="text-sm text-destructive">
              {error}
            </p>
          )}
          <div className="flex gap-2">
            <button type="button" className={button} disabled={!editing} onClick={() => void save()}>
              {t("alerts.save")}
            </button>
            <button type="button" className={button} disabled={!editing} onClick={askRemove}>
              {t("alerts.delete")}
            </button>
            <span className="flex-1" />
            <button type="button" className={button} onClick={onClose}>
              {t("alerts.close")}
            </button>
          </div>
          <h3 className="mt-2 text-sm font-semibold">{t("alerts.recent")}</h3>
          <ul className="max-h-40 overflow-auto text-sm" aria-label={t("alerts.recent")}>
            {fired.map((a) => (
              <li key={`${a.at}-${a.rule}-${a.call}`}>
                {new Date(a.at).toLocaleTimeString()} — {t("alerts.notice", { rule: a.rule, call: a.call, band: a.band, country: a.country })}
              </li>
            ))}
          </ul>
        </div>
      </div>
      {confirming && editing && (
        <ConfirmDialog
          title={t("alerts.deleteTitle")}
          text={t("alerts.deleteText", { name: editing.name })}
          confirm={t("alerts.delete")}
          onConfirm={() => void remove()}
          onClose={() => setConfirming(false)}
        />
      )}
    </Dialog>
  );
}

function RuleEditor({ rule, onChange }: { rule: AlertRule; onChange(r: AlertRule): void }) {
  const t = useT();
  // The list fields are edited as text and parsed on every change; the text
  // itself is kept so that a comma or line being typed is not swallowed.
  const [texts, setTexts] = useState<Record<ListKey, string>>(() => textsOf(rule));
  const [shownId, setShownId] = useState(rule.id);
  if (shownId !== rule.id) {
    setShownId(rule.id);
    setTexts(textsOf(rule));
  }

  const setList = (key: ListKey, text: string) => {
    setTexts((s) => ({ ...s, [key]: text }));
    onChange(withList(rule, key, key === "calls" ? linesToList(text) : commasToList(text)));
  };
  const flag = (key: "enabled" | "sound" | "visual" | "email" | "skip_worked") => (
    <label className="flex items-center gap-1 text-sm">
      <input type="checkbox" checked={rule[key]} onChange={(e) => onChange({ ...rule, [key]: e.target.checked })} />
      {t(`alerts.${key}`)}
    </label>
  );

  return (
    <div className="grid grid-cols-2 gap-2">
      <label className="col-span-2 text-sm">
        {t("alerts.name")}
        <input className={input} value={rule.name} onChange={(e) => onChange({ ...rule, name: e.target.value })} />
      </label>
      <label className="row-span-3 text-sm">
        {t("alerts.calls")}
        <textarea className={`${input} h-28 font-mono`} value={texts.calls} onChange={(e) => setList("calls", e.target.value)} />
      </label>
      {LIST_KEYS.map((key) => (
        <label key={key} className="text-sm">
          {t(`alerts.${key}`)}
          <input className={input} value={texts[key]} onChange={(e) => setList(key, e.target.value)} />
        </label>
      ))}
      <label className="text-sm">
        {t("alerts.spotter_call")}
        <input
          className={input}
          value={rule.spotter_call ?? ""}
          onChange={(e) => {
            const next: AlertRule = { ...rule };
            if (e.target.value === "") delete next.spotter_call;
            else next.spotter_call = e.target.value;
            onChange(next);
          }}
        />
      </label>
      <label className="text-sm">
        {t("alerts.again_after_min")}
        <input
          className={input}
          type="number"
          step={1}
          value={rule.again_after_min}
          onChange={(e) => onChange({ ...rule, again_after_min: Math.trunc(Number(e.target.value) || 0) })}
        />
      </label>
      <div className="col-span-2 flex flex-wrap gap-4">
        {flag("enabled")}
        {flag("sound")}
        {flag("visual")}
        {flag("email")}
        {flag("skip_worked")}
      </div>
    </div>
  );
}

function textsOf(rule: AlertRule): Record<ListKey, string> {
  const out = { calls: (rule.calls ?? []).join("\n") } as Record<ListKey, string>;
  for (const key of LIST_KEYS) out[key] = (rule[key] ?? []).join(", ");
  return out;
}
