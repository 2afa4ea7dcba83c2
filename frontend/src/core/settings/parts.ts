// The saved parts of the Preferences dialog: each is read when the dialog
// opens, edited in its section, and written by "Save" in one fixed order.

export type Caller = (op: string, ...args: unknown[]) => Promise<any>;

/**
 * One record the dialog reads at opening and writes on "Save" (a Get/Save
 * pair of the core). `key` places it in SAVE_ORDER.
 */
export interface SettingsPart<T = any> {
  key: string;
  /** The operations it needs: a core without them neither reads nor writes it. */
  ops: readonly string[];
  load(call: Caller): Promise<T>;
  save(call: Caller, value: T): Promise<void>;
  /**
   * Page events after which the open dialog reads it again: a record kept
   * per profile must not be saved into the profile switched to.
   */
  reloadOn?: readonly string[];
}

/**
 * The order in which "Save" writes the parts. It stops at the first
 * failure, so what comes first must not depend on what comes after: the
 * lists before the station, the hardware before the services that use it.
 * A part of a section not listed here is written last.
 */
export const SAVE_ORDER: readonly string[] = [
  "lists",
  "station",
  "lookup",
  "cat",
  "rotator",
  "antenna",
  "antgenius",
  "tunergenius",
  "pgxl",
  "winkeyer",
  "audio",
  "email",
  "qsl-templates",
  "backup",
  "qsl",
  "external-services",
  "pota-token",
  "cluster",
];

function rank(key: string): number {
  const i = SAVE_ORDER.indexOf(key);
  return i < 0 ? SAVE_ORDER.length : i;
}

/** The parts in their save order (parts not in SAVE_ORDER keep their own order, last). */
export function inSaveOrder<P extends { key: string }>(parts: readonly P[]): P[] {
  return parts
    .map((p, i) => ({ p, i }))
    .sort((a, b) => rank(a.p.key) - rank(b.p.key) || a.i - b.i)
    .map(({ p }) => p);
}

/**
 * Writes every part that was read, in the save order, and stops at the
 * first failure, giving its error. A part that could not be read is not
 * written: its built-in defaults would overwrite what is stored.
 */
export async function saveParts(
  call: Caller,
  parts: readonly SettingsPart[],
  drafts: ReadonlyMap<string, unknown>,
): Promise<void> {
  for (const part of inSaveOrder(parts)) {
    if (!drafts.has(part.key)) continue;
    await part.save(call, drafts.get(part.key));
  }
}

/**
 * Reads every part the core has. A part whose reading fails is left out of
 * the drafts (so it is not written back) and its error is kept for its
 * section to show.
 */
export async function loadParts(
  call: Caller,
  parts: readonly SettingsPart[],
  has: (op: string) => boolean,
): Promise<{ drafts: Map<string, unknown>; errors: Map<string, string> }> {
  const drafts = new Map<string, unknown>();
  const errors = new Map<string, string>();
  await Promise.all(
    parts
      .filter((p) => p.ops.every(has))
      .map((p) =>
        p.load(call).then(
          (v) => void drafts.set(p.key, v),
          (err) => void errors.set(p.key, err instanceof Error ? err.message : String(err)),
        ),
      ),
  );
  return { drafts, errors };
}
