// The fake CI-V and Yaesu radios of src/testsupport (karvex_fake_rig, built
// beside the program) for the page tests: their device path, the frames
// that reached them, and a way to change what they report.
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";

import { karvexBinary, requirePeer } from "./lib.mjs";

export function fakeRigBinary() {
  return process.env.KARVEX_FAKE_RIG || join(dirname(karvexBinary()), "..", "testsupport", "karvex_fake_rig");
}

/**
 * Starts a fake radio of `kind` ("civ" or "yaesu"), stopped when `t` ends.
 * Gives null (and fails under CI) when the program was not built.
 */
export async function fakeRig(t, kind, ...args) {
  const exe = fakeRigBinary();
  if (!requirePeer(t, existsSync(exe), `the fake radio program (${exe})`)) return null;
  const proc = spawn(exe, [kind, ...args], { stdio: ["pipe", "pipe", "inherit"] });
  t.after(() => proc.stdin.end());
  const lines = createInterface({ input: proc.stdout });
  const path = await new Promise((resolve, reject) => {
    proc.once("error", reject);
    proc.once("exit", (code) => reject(new Error(`fake radio ended (${code})`)));
    lines.once("line", resolve);
  });
  const heard = [];
  lines.on("line", (l) => heard.push(l));
  return {
    path,
    heard,
    /** The frames received since `from` (an index into `heard`) that begin with `prefix`. */
    since: (from, prefix) => heard.slice(from).filter((l) => l.startsWith(prefix)),
    tell: (line) => proc.stdin.write(`${line}\n`),
  };
}
