// The Autostart section's rules: a new entry from a chosen path, and the
// line shown under an entry after "Launch".

export interface AutostartProgram {
  id: string;
  name: string;
  path: string;
  args: string;
  enabled: boolean;
}

export interface LaunchResult {
  id: string;
  name: string;
  status: string;
  message: string;
}

/** A new random id: the crypto service's version-4 identifier, else time and a random text. */
export function newId(c: { randomUUID?: () => string } | undefined = globalThis.crypto): string {
  if (c && typeof c.randomUUID === "function") return c.randomUUID();
  return `${Date.now()}-${Math.random().toString(36).slice(2)}`;
}

/** The display name a path proposes: its last component without ".exe", ".bat" or ".cmd". */
export function nameFromPath(path: string): string {
  const last = path.split(/[\\/]/).pop() ?? path;
  return last.replace(/\.(exe|bat|cmd)$/i, "");
}

export function programFromPath(path: string, id: string = newId()): AutostartProgram {
  return { id, name: nameFromPath(path), path, args: "", enabled: true };
}

/** The line under an entry after a manual launch, as a translation key or the core's own text. */
export function launchLine(r: LaunchResult | null | undefined): { key: string } | { text: string } {
  switch (r?.status) {
    case "launched":
      return { key: "autostart.launched" };
    case "already_running":
      return { key: "autostart.alreadyRunning" };
    case "missing":
      return { key: "autostart.missing" };
  }
  if (r?.message) return { text: r.message };
  if (r?.status) return { text: r.status };
  return { key: "autostart.done" };
}

/**
 * Stores the list one call at a time, the latest list winning: the page's
 * calls may run side by side in the core, and a quick run of keystrokes
 * must not end with an older list stored over the newest.
 */
export class LatestSaver<T> {
  private running = false;
  private next: { value: T } | null = null;

  constructor(
    private readonly save: (value: T) => Promise<unknown>,
    private readonly done: (err: unknown | null) => void,
  ) {}

  push(value: T): void {
    this.next = { value };
    if (!this.running) void this.drain();
  }

  private async drain(): Promise<void> {
    this.running = true;
    while (this.next) {
      const { value } = this.next;
      this.next = null;
      try {
        await this.save(value);
        this.done(null);
      } catch (err) {
        this.done(err);
      }
    }
    this.running = false;
  }
}
