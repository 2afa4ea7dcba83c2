// Small building blocks shared by the sections of the Preferences.
import type { ReactNode } from "react";

import { useT } from "../i18n/LanguageProvider";

export const INPUT = "rounded border border-input bg-background px-2 py-1 text-sm";
export const BUTTON = "rounded border border-border px-3 py-1 text-sm hover:bg-accent disabled:opacity-50";

/** A failure of the section, shown as the core worded it. */
export function ErrorLine({ text }: { text: string }) {
  if (!text) return null;
  return (
    <p role="alert" className="text-xs text-danger select-text">
      {text}
    </p>
  );
}

/** A confirmation after a change made at once. */
export function Note({ text }: { text: string }) {
  if (!text) return null;
  return (
    <p role="status" className="text-xs text-success select-text">
      {text}
    </p>
  );
}

/** A labelled field in a two-column grid. */
export function Labelled({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="contents text-sm">
      <span className="text-muted-foreground">{label}</span>
      {children}
    </label>
  );
}

/**
 * The "Clear" beside the field of a saved secret. The core never sends the
 * secret back and keeps it when the field is left empty, so removing it
 * takes this explicit step; the save that follows removes it.
 */
export function ClearSecret({ pending, onClear, name }: { pending: boolean; onClear(): void; name: string }) {
  const t = useT();
  return (
    <button
      type="button"
      className={BUTTON}
      title={t("secret.clearHint")}
      aria-pressed={pending}
      disabled={pending}
      onClick={onClear}
      data-clear-secret={name}
    >
      {t("secret.clear")}
    </button>
  );
}

/**
 * The field of a saved secret: empty, since the core never sends it back;
 * its placeholder says whether one is stored or cleared, and a stored one
 * has its "Clear" beside it.
 */
export function SecretField(props: {
  name: string;
  value: string;
  stored: boolean;
  clearing: boolean;
  onChange(v: string): void;
  onClear(): void;
  placeholder?: string;
  className?: string;
}) {
  const t = useT();
  const hint = props.clearing ? t("secret.cleared") : props.stored ? t("secret.stored") : props.placeholder;
  return (
    <span className="flex min-w-0 flex-1 gap-2">
      <input
        name={props.name}
        type="password"
        autoComplete="new-password"
        spellCheck={false}
        className={`${props.className ?? INPUT} min-w-0 flex-1`}
        placeholder={hint}
        value={props.value}
        onChange={(e) => props.onChange(e.target.value)}
      />
      {props.stored && <ClearSecret name={props.name} pending={props.clearing} onClear={props.onClear} />}
    </span>
  );
}
