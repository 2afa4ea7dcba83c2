// Page errors go to the program's log, where a user's report will find them:
// uncaught script errors, rejected promises nobody handled, and rendering
// failures (the error screen sends those).

export type Reporter = (source: string, message: string, stack: string) => Promise<unknown>;

export interface UIErrorReport {
  source: string;
  message: string;
  stack: string;
}

function stackOf(err: unknown): string {
  return err instanceof Error && typeof err.stack === "string" ? err.stack : "";
}

function messageOf(err: unknown): string {
  if (err instanceof Error) return err.message;
  if (err === undefined || err === null) return "";
  if (typeof err === "string") return err;
  try {
    return JSON.stringify(err) ?? String(err);
  } catch {
    return String(err);
  }
}

/** The fields of an `error` event this module reads. */
export interface ErrorEventLike {
  message?: string;
  filename?: string;
  lineno?: number;
  colno?: number;
  error?: unknown;
}

/** An uncaught error: its message, then where it happened when the browser knows. */
export function uncaughtReport(ev: ErrorEventLike): UIErrorReport {
  let message = ev.message || messageOf(ev.error);
  if (ev.filename) message += ` (${ev.filename}:${ev.lineno ?? 0}:${ev.colno ?? 0})`;
  return { source: "uncaught error", message, stack: stackOf(ev.error) };
}

export function rejectionReport(reason: unknown): UIErrorReport {
  return { source: "unhandled rejection", message: messageOf(reason), stack: stackOf(reason) };
}

export function renderCrashReport(error: unknown, componentStack: string | null | undefined): UIErrorReport {
  const stack = [stackOf(error), componentStack ?? ""].filter((s) => s.trim() !== "").join("\n");
  return { source: "render crash", message: messageOf(error), stack };
}

/**
 * Sends a report. A failing report is dropped: reporting it would only fail
 * the same way, and a rejected report must not come back as a new unhandled
 * rejection.
 */
export function sendReport(report: UIErrorReport, reporter: Reporter): void {
  try {
    reporter(report.source, report.message, report.stack).catch(() => {});
  } catch {
    // the bridge itself is unusable; nothing left to tell
  }
}

/** The window events this module listens to. */
export interface ErrorEventTarget {
  addEventListener(type: "error", listener: (ev: ErrorEventLike) => void): void;
  addEventListener(type: "unhandledrejection", listener: (ev: { reason: unknown }) => void): void;
}

export function installErrorHooks(target: ErrorEventTarget, reporter: Reporter): void {
  target.addEventListener("error", (ev) => sendReport(uncaughtReport(ev), reporter));
  target.addEventListener("unhandledrejection", (ev) => sendReport(rejectionReport(ev.reason), reporter));
}
