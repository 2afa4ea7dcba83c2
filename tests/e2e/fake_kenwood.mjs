// The TS-2000 of fake_kenwood.py for the page tests and the benchmarks: its
// device path, and the frames that set something on it.
import { spawn } from "node:child_process";
import { join } from "node:path";
import { createInterface } from "node:readline";

import { here } from "./lib.mjs";

/**
 * Starts the fake radio (stopped when `t` ends) on `freqHz` in the Kenwood
 * mode digit `mode` (2 USB, 3 CW); answers after `delayMs`.
 */
export async function fakeKenwood(t, { delayMs = 0, freqHz = 14_074_000, mode = "2" } = {}) {
  const args = ["--delay-ms", String(delayMs), "--freq", String(freqHz), "--mode", mode];
  const proc = spawn("python3", [join(here, "fake_kenwood.py"), ...args], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  t.after(() => proc.stdin.end());
  const sets = [];
  const lines = createInterface({ input: proc.stdout });
  const path = await new Promise((resolve, reject) => {
    proc.once("error", reject);
    proc.once("exit", (code) => reject(new Error(`fake radio ended (${code})`)));
    lines.once("line", resolve);
  });
  lines.on("line", (l) => l.startsWith("set ") && sets.push(l.slice(4)));
  return { path, sets };
}
