/** What the core says about its start (`GetStartupStatus`). */
export interface StartupStatus {
  ok: boolean;
  err: string;
  db_path: string;
}

/**
 * The lines the page shows when the core could not start, or null when it
 * did. The user needs both the reason and which database was meant, to repair
 * the choice.
 */
export function startupFailure(status: StartupStatus | null | undefined): [string, string] | null {
  if (!status || status.ok) return null;
  return [`Startup failed: ${status.err ?? ""}`, `DB path: ${status.db_path ?? ""}`];
}
