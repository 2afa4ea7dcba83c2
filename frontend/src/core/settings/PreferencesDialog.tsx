import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";

import { call, errorText, on } from "../../bridge";
import { useT } from "../i18n/LanguageProvider";
import { hasOperation } from "../../operations";
import { Dialog, DialogClose } from "../shell/Dialog";
import { SettingsCtx, type SettingsContext } from "./context";
import { loadParts, saveParts } from "./parts";
import { allParts, DEFAULT_SECTION, GROUPS, SECTIONS, type SectionEntry } from "./sections";

const SAVED_CLOSE_MS = 500;
const SAVED_CLEAR_MS = 2000;

type Message = { kind: "saved" } | { kind: "error"; text: string } | null;

/**
 * The preferences: a tree of sections at the left, the chosen one at the
 * right. Every saved part is read when the dialog opens; "Save" writes them
 * in their fixed order and stops at the first failure. Changes that act at
 * once (profiles, operating tree, logbook choice, the General switches)
 * need no "Save".
 */
export function PreferencesDialog(props: {
  section: string | null;
  onSection(section: string): void;
  onClose(): void;
  /** After a successful save: the main window reloads what depends on the settings. */
  onSaved(): void;
  catBackend: string;
  onPanesChanged(): void;
}) {
  const t = useT();
  const open = props.section !== null;
  const section = props.section ?? DEFAULT_SECTION;
  const sections = useMemo(() => SECTIONS.filter((s) => !s.shown || s.shown({ catBackend: props.catBackend })), [props.catBackend]);
  const parts = useMemo(() => allParts(sections), [sections]);
  const [drafts, setDrafts] = useState<Map<string, unknown> | null>(null);
  const [loadErrors, setLoadErrors] = useState<Map<string, string>>(new Map());
  const [saving, setSaving] = useState(false);
  const [message, setMessage] = useState<Message>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const clearTimer = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };

  // The parts as they are now, for the opening's read: the list changes
  // while the dialog is open (a rig that connects shows its own section),
  // and that must neither read everything again, dropping what the operator
  // typed, nor cancel the close that follows "Save and close".
  const partsNow = useRef(parts);
  partsNow.current = parts;
  const loaded = useRef<Set<string>>(new Set());

  // Read everything afresh at each opening: what is shown is what is stored.
  useEffect(() => {
    if (!open) return;
    let live = true;
    setDrafts(null);
    setMessage(null);
    const chosen = partsNow.current;
    loaded.current = new Set(chosen.map((p) => p.key));
    void loadParts(call, chosen, hasOperation).then(({ drafts: d, errors }) => {
      if (!live) return;
      setDrafts(d);
      setLoadErrors(errors);
    });
    return () => {
      live = false;
      clearTimer();
    };
  }, [open]);

  const reload = useCallback(
    async (keys: readonly string[]) => {
      const chosen = parts.filter((p) => keys.includes(p.key));
      const { drafts: fresh, errors } = await loadParts(call, chosen, hasOperation);
      setDrafts((d) => {
        const next = new Map(d ?? []);
        for (const key of keys) next.delete(key);
        for (const [k, v] of fresh) next.set(k, v);
        return next;
      });
      setLoadErrors((e) => {
        const next = new Map(e);
        for (const key of keys) next.delete(key);
        for (const [k, v] of errors) next.set(k, v);
        return next;
      });
    },
    [parts],
  );

  // A section that appears while the dialog is open reads only its own parts.
  const ready = drafts !== null;
  useEffect(() => {
    if (!open || !ready) return;
    const fresh = parts.filter((p) => !loaded.current.has(p.key)).map((p) => p.key);
    if (fresh.length === 0) return;
    for (const key of fresh) loaded.current.add(key);
    void reload(fresh);
  }, [open, ready, parts, reload]);

  // Parts kept per profile are read again when another profile becomes
  // active while the dialog is open.
  useEffect(() => {
    if (!open) return;
    const byEvent = new Map<string, string[]>();
    for (const p of parts) for (const ev of p.reloadOn ?? []) byEvent.set(ev, [...(byEvent.get(ev) ?? []), p.key]);
    const offs = [...byEvent].map(([ev, keys]) => on(ev, () => void reload(keys)));
    return () => offs.forEach((off) => off());
  }, [open, parts, reload]);

  const ctx: SettingsContext | null = drafts && {
    drafts,
    loadErrors,
    setDraft: (key, value) => setDrafts((d) => new Map(d ?? []).set(key, value)),
    reload,
    openSection: props.onSection,
    catBackend: props.catBackend,
    onPanesChanged: props.onPanesChanged,
  };

  const save = async (close: boolean) => {
    if (!drafts || saving) return;
    clearTimer();
    setSaving(true);
    setMessage(null);
    try {
      await saveParts(call, parts, drafts);
    } catch (err) {
      setMessage({ kind: "error", text: errorText(err) });
      return;
    } finally {
      setSaving(false);
    }
    setMessage({ kind: "saved" });
    props.onSaved();
    timer.current = setTimeout(
      () => (close ? props.onClose() : setMessage(null)),
      close ? SAVED_CLOSE_MS : SAVED_CLEAR_MS,
    );
  };

  const entry = sections.find((s) => s.id === section);
  const View = entry?.view;
  const renderItems = (items: SectionEntry[], depth: number): ReactNode =>
    items.map((it) => {
      const children = sections.filter((s) => s.parent === it.id);
      return (
        <li key={it.id}>
          <button
            type="button"
            data-section={it.id}
            aria-current={it.id === section ? "page" : undefined}
            // A section whose settings are not there yet says so instead of
            // opening on an empty page.
            disabled={!it.view}
            title={it.view ? undefined : t("settings.notYet")}
            onClick={() => props.onSection(it.id)}
            className={`flex w-full items-center gap-2 rounded px-2 py-1 text-left text-sm enabled:hover:bg-accent disabled:opacity-45 aria-[current=page]:bg-accent aria-[current=page]:font-medium ${
              depth ? "pl-6" : ""
            }`}
          >
            {t(it.label)}
            {it.mark && (
              <span aria-hidden="true" className="rounded border border-border px-1 text-[9px] text-muted-foreground">
                {it.mark}
              </span>
            )}
          </button>
          {children.length > 0 && <ul>{renderItems(children, depth + 1)}</ul>}
        </li>
      );
    });

  return (
    <Dialog
      open={open}
      onOpenChange={(o) => !o && props.onClose()}
      title={t("settings.title")}
      className="flex h-[90vh] w-[min(1180px,95vw)] flex-col"
    >
      <div className="flex min-h-0 flex-1 gap-4 px-5 pt-3">
        <nav className="w-64 shrink-0 overflow-auto border-r border-border pr-2">
          {GROUPS.map(([group, label]) => (
            <div key={group} className="mb-3">
              <h3 className="px-2 pb-1 text-xs font-semibold tracking-wide text-muted-foreground uppercase">{t(label)}</h3>
              <ul>{renderItems(sections.filter((s) => s.group === group && !s.parent), 0)}</ul>
            </div>
          ))}
        </nav>
        <div className="min-w-0 flex-1 overflow-auto pb-4" data-section-panel={section}>
          <h3 className="mb-4 text-lg font-semibold">{entry ? t(entry.label) : section}</h3>
          {!ctx ? (
            <p className="text-sm text-muted-foreground">{t("settings.loading")}</p>
          ) : (
            View && (
              <SettingsCtx.Provider value={ctx}>
                <View />
              </SettingsCtx.Provider>
            )
          )}
        </div>
      </div>
      <div className="flex items-center justify-end gap-2 border-t border-border px-5 py-3">
        <div className="mr-auto min-w-0 text-sm" data-settings-message={message?.kind ?? ""}>
          {message?.kind === "saved" && (
            <span role="status" className="text-success">
              {t("settings.saved")}
            </span>
          )}
          {message?.kind === "error" && (
            <span role="alert" className="text-danger select-text">
              {message.text}
            </span>
          )}
        </div>
        <DialogClose className="rounded border border-border px-4 py-1.5 text-sm hover:bg-accent">{t("settings.cancel")}</DialogClose>
        <button
          type="button"
          disabled={!drafts || saving}
          onClick={() => void save(false)}
          className="rounded border border-border px-4 py-1.5 text-sm hover:bg-accent disabled:opacity-50"
        >
          {saving ? t("settings.saving") : t("settings.save")}
        </button>
        <button
          type="button"
          disabled={!drafts || saving}
          onClick={() => void save(true)}
          className="rounded border border-primary bg-primary px-4 py-1.5 text-sm text-primary-foreground hover:opacity-90 disabled:opacity-50"
        >
          {saving ? t("settings.saving") : t("settings.saveClose")}
        </button>
      </div>
    </Dialog>
  );
}
