import { Component, type ErrorInfo, type ReactNode } from "react";

import { call } from "./bridge";
import { renderCrashReport, sendReport } from "./errors";

interface State {
  error: unknown;
  componentStack: string;
}

function describe(error: unknown): string {
  if (error instanceof Error) return `${error.name}: ${error.message}`;
  return String(error);
}

/**
 * Catches a rendering failure anywhere below it and shows what happened in
 * place of the page, with plain styles so it stays readable whatever broke.
 * The failure also goes to the program's log.
 */
export class ErrorScreen extends Component<{ children: ReactNode }, State> {
  state: State = { error: null, componentStack: "" };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error: error ?? new Error("unknown render error") };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    this.setState({ componentStack: info.componentStack ?? "" });
    sendReport(renderCrashReport(error, info.componentStack), (source, message, stack) =>
      call("LogUIError", source, message, stack),
    );
  }

  render(): ReactNode {
    if (!this.state.error) return this.props.children;
    const details = `${describe(this.state.error)}\n${this.state.componentStack}`.trim();
    return (
      <div className="min-h-screen bg-[rgb(22,24,29)] p-8 font-sans text-[#e6e6e6]" role="alert">
        <h1 className="mb-3 text-xl font-semibold">Karvex hit an error and stopped drawing</h1>
        <p className="mb-4 max-w-3xl text-sm">
          Your log is safe — this is the window, not the database. The details below are already in the app log;
          send them with your report.
        </p>
        <pre className="mb-4 max-h-[50vh] overflow-auto rounded border border-[#444] bg-black/40 p-3 font-mono text-xs whitespace-pre-wrap select-text">
          {details}
        </pre>
        <div className="flex gap-3">
          <button
            type="button"
            className="rounded bg-[#2d6cdf] px-3 py-1.5 text-sm text-white"
            onClick={() => void navigator.clipboard?.writeText(details).catch(() => {})}
          >
            Copy the details
          </button>
          <button
            type="button"
            className="rounded border border-[#555] px-3 py-1.5 text-sm"
            onClick={() => window.location.reload()}
          >
            Reload the window
          </button>
        </div>
      </div>
    );
  }
}
