import { describe, expect, it } from "vitest";

import { installErrorHooks, renderCrashReport, sendReport, type ErrorEventTarget } from "./errors";
import { startupFailure } from "./startup";

// A window stand-in: the test fires the events the browser would.
function fakeTarget() {
  const listeners: Record<string, (ev: any) => void> = {};
  const target: ErrorEventTarget = {
    addEventListener: (type: string, l: (ev: any) => void) => {
      listeners[type] = l;
    },
  };
  return { target, fire: (type: string, ev: unknown) => listeners[type](ev) };
}

function recorder() {
  const reports: [string, string, string][] = [];
  const reporter = async (source: string, message: string, stack: string) => {
    reports.push([source, message, stack]);
  };
  return { reports, reporter };
}

describe("global error hooks", () => {
  it("report uncaught errors and unhandled rejections in the log's words", () => {
    const { target, fire } = fakeTarget();
    const { reports, reporter } = recorder();
    installErrorHooks(target, reporter);

    const err = new TypeError("x is undefined");
    fire("error", { message: "Uncaught TypeError: x is undefined", filename: "karvex://app/assets/i.js", lineno: 3, colno: 17, error: err });
    fire("error", { message: "Script error.", filename: "" });
    fire("unhandledrejection", { reason: new Error("GetStationSettings failed") });
    fire("unhandledrejection", { reason: "plain text" });
    fire("unhandledrejection", { reason: { code: 5 } });
    fire("unhandledrejection", { reason: undefined });

    expect(reports).toEqual([
      ["uncaught error", "Uncaught TypeError: x is undefined (karvex://app/assets/i.js:3:17)", err.stack],
      ["uncaught error", "Script error.", ""],
      ["unhandled rejection", "GetStationSettings failed", expect.stringContaining("GetStationSettings failed")],
      ["unhandled rejection", "plain text", ""],
      ["unhandled rejection", '{"code":5}', ""],
      ["unhandled rejection", "", ""],
    ]);
  });

  // Vitest fails the run on an unhandled rejection, so finishing quietly is the check.
  it("a failing report is dropped without raising anything", async () => {
    const rejected = new Promise<never>((_, reject) => setTimeout(() => reject(new Error("bridge gone")), 0));
    sendReport({ source: "s", message: "m", stack: "" }, () => rejected);
    sendReport({ source: "s", message: "m", stack: "" }, () => {
      throw new Error("no bridge");
    });
    await new Promise((r) => setTimeout(r, 10));
  });
});

describe("render crash report", () => {
  it("carries the script stack and the component stack", () => {
    const err = new Error("boom");
    const r = renderCrashReport(err, "\n    at Grid\n    at Frame");
    expect(r.source).toBe("render crash");
    expect(r.message).toBe("boom");
    expect(r.stack.startsWith(err.stack!)).toBe(true);
    expect(r.stack.endsWith("at Frame")).toBe(true);
    expect(renderCrashReport("thrown text", null)).toEqual({ source: "render crash", message: "thrown text", stack: "" });
  });
});

describe("start-up failure text", () => {
  it("names the reason and the database only when the start failed", () => {
    expect(startupFailure({ ok: true, err: "", db_path: "/d/settings.db" })).toBeNull();
    expect(startupFailure({ ok: false, err: "cannot create data dir: mkdir /x/data: file exists", db_path: "" })).toEqual([
      "Startup failed: cannot create data dir: mkdir /x/data: file exists",
      "DB path: ",
    ]);
    expect(startupFailure({ ok: false, err: "cannot open db: locked", db_path: "/d/settings.db" })).toEqual([
      "Startup failed: cannot open db: locked",
      "DB path: /d/settings.db",
    ]);
  });
});
