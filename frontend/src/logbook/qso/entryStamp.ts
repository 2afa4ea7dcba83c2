// Another part of the page may add fields to each contact logged from the
// entry strip, and learn when one was stored: the contest view stamps its
// contest id and the sent exchange while a contest runs, and moves its
// serial number on.

export interface EntryStamp {
  stamp(rec: Record<string, unknown>): void;
  logged(): void;
}

let current: EntryStamp | null = null;

export function registerEntryStamp(s: EntryStamp): () => void {
  current = s;
  return () => {
    if (current === s) current = null;
  };
}

export function stampEntry(rec: Record<string, unknown>): void {
  current?.stamp(rec);
}

export function entryLogged(): void {
  current?.logged();
}
