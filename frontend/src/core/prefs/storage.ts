// The browser's local storage, where the page keeps its preferences. It can be
// missing, full or refused (a private profile); the page then simply runs on
// its defaults, so every failure here is ignored.

export interface KVStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

function defaultStorage(): KVStorage | null {
  try {
    return (globalThis as { localStorage?: KVStorage }).localStorage ?? null;
  } catch {
    return null;
  }
}

let storageOverride: KVStorage | null | undefined;

/** Replaces the storage (tests); undefined goes back to the browser's. */
export function setPageStorage(storage: KVStorage | null | undefined): void {
  storageOverride = storage;
}

export function pageStorage(): KVStorage | null {
  return storageOverride === undefined ? defaultStorage() : storageOverride;
}

export function localGet(key: string, storage: KVStorage | null = pageStorage()): string | null {
  try {
    return storage ? storage.getItem(key) : null;
  } catch {
    return null;
  }
}

export function localSet(key: string, value: string, storage: KVStorage | null = pageStorage()): void {
  try {
    storage?.setItem(key, value);
  } catch {
    // full or refused: the value lives on in the settings, if anywhere
  }
}

/** A plain in-memory storage, for tests and as a stand-in. */
export class MemoryStorage implements KVStorage {
  readonly map = new Map<string, string>();
  constructor(entries: Record<string, string> = {}) {
    for (const [k, v] of Object.entries(entries)) this.map.set(k, v);
  }
  getItem(key: string): string | null {
    return this.map.has(key) ? this.map.get(key)! : null;
  }
  setItem(key: string, value: string): void {
    this.map.set(key, String(value));
  }
}
