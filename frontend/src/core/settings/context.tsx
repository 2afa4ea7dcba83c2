import { createContext, useContext } from "react";

/** What the Preferences dialog gives the section shown in it. */
export interface SettingsContext {
  /** The drafts of the saved parts, by part key; a part not read is absent. */
  drafts: ReadonlyMap<string, unknown>;
  /** Why a part could not be read, by part key. */
  loadErrors: ReadonlyMap<string, string>;
  setDraft(key: string, value: unknown): void;
  /** Reads parts again from the core (after a change made at once, such as a profile switch). */
  reload(keys: readonly string[]): Promise<void>;
  /** Shows another section. */
  openSection(id: string): void;
  catBackend: string;
  onPanesChanged(): void;
}

export const SettingsCtx = createContext<SettingsContext | null>(null);

export function useSettings(): SettingsContext {
  const ctx = useContext(SettingsCtx);
  if (!ctx) throw new Error("a settings section outside the Preferences dialog");
  return ctx;
}

/** One part's draft and its setter; undefined while the part is not read. */
export function useDraft<T>(key: string): [T | undefined, (next: T) => void] {
  const ctx = useSettings();
  return [ctx.drafts.get(key) as T | undefined, (next: T) => ctx.setDraft(key, next)];
}
