// Which operations the core has. Parts of the program arrive one by one; the
// page shows the entries of a part that is not there yet disabled instead of
// answering them with the core's "unknown operation" error, and they come
// alive by themselves once the core has their operations.
import { useSyncExternalStore } from "react";

import { call as bridgeCall } from "./bridge";

type Caller = (op: string, ...args: unknown[]) => Promise<unknown>;

/** The operations the core named; null while unknown (then every one counts as there). */
let known: ReadonlySet<string> | null = null;
const listeners = new Set<() => void>();

function changed(): void {
  for (const l of [...listeners]) l();
}

/**
 * Asks the core for its operations once. A core that cannot say leaves every
 * entry enabled: an entry wrongly disabled would be worse than an error.
 */
export async function loadOperations(call: Caller = bridgeCall): Promise<void> {
  try {
    const names = await call("ListOperations");
    known = Array.isArray(names) ? new Set(names.filter((n): n is string => typeof n === "string")) : null;
  } catch {
    known = null;
  }
  changed();
}

export function hasOperation(name: string): boolean {
  return known === null || known.has(name);
}

/** Forgets the list (tests). */
export function resetOperations(): void {
  known = null;
  changed();
}

function subscribe(fn: () => void): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

/** `hasOperation` for a view, redrawn when the list arrives. */
export function useHasOperation(): (name: string) => boolean {
  const snapshot = useSyncExternalStore(subscribe, () => known);
  return (name) => snapshot === null || snapshot.has(name);
}
