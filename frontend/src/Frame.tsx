import { useEffect, useState } from "react";

import { call } from "./bridge";
import { startupFailure, type StartupStatus } from "./startup";
import { TitleBar } from "./TitleBar";

type Check = { state: "pending" } | { state: "ok" } | { state: "failed"; lines: [string, string] };

/** The window's frame: title bar on top, the page's content below. */
export function Frame() {
  const [check, setCheck] = useState<Check>({ state: "pending" });

  useEffect(() => {
    let live = true;
    // A rejected call is left to the global hook, which logs it.
    void call("GetStartupStatus").then((status: StartupStatus) => {
      if (!live) return;
      const lines = startupFailure(status);
      setCheck(lines ? { state: "failed", lines } : { state: "ok" });
    });
    return () => {
      live = false;
    };
  }, []);

  return (
    <div className="flex h-screen flex-col bg-app text-fg" data-startup={check.state}>
      <TitleBar />
      <main className="flex-1 overflow-auto p-4">
        {check.state === "failed" && (
          <p role="alert" className="rounded border border-danger/60 bg-danger/10 px-3 py-2 text-sm text-danger select-text">
            {check.lines[0]}
            <br />
            {check.lines[1]}
          </p>
        )}
      </main>
    </div>
  );
}
