// Restarting: the new program is started while the old one still holds the
// single-instance guard, waits for it, and comes back on the same data.
import assert from "node:assert/strict";
import { readdir, readFile, readlink, rename, rm } from "node:fs/promises";
import { join } from "node:path";
import net from "node:net";
import { test } from "node:test";

import { api, defer, eventually, installCopy, launch, runtimeDir, within } from "./lib.mjs";

// Each test starts the program twice (the old one and the one it restarts).
const T = { timeout: 180_000 };
const OPEN_LINE = /^Karvex: open (http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9A-Za-z]+))\s*$/gm;
// No display for the program or the copy it starts: both use the browser shell.
const HEADLESS = { DISPLAY: "", WAYLAND_DISPLAY: "" };

/** The ids of running processes of the executable at `exe`. */
async function processesOf(exe) {
  const pids = [];
  for (const name of await readdir("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    const target = await readlink(`/proc/${name}/exe`).catch(() => "");
    if (target === exe) pids.push(Number(name));
  }
  return pids;
}

/** A program the test did not start itself is ended by its id when the test ends. */
function reapCopies(t, exe) {
  defer(t, async () => {
    for (const pid of await processesOf(exe)) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // already gone
      }
    }
  });
}

function addresses(stdout) {
  return [...stdout.matchAll(OPEN_LINE)].map((m) => ({ url: m[1], port: Number(m[2]), token: m[3] }));
}

const GUARD_SOCKET = "Karvex-SingleInstance-Mutex.sock";

/**
 * Moves the running holder's guard socket aside and listens in its place,
 * counting the programs that knock; `restore` puts the holder's socket back
 * (the holder removes its own when it ends).
 */
async function standInGuardSocket(t, runtime) {
  const path = join(runtime, GUARD_SOCKET);
  const aside = `${path}.held`;
  await rename(path, aside);
  let count = 0;
  const server = net.createServer((s) => {
    count += 1;
    s.destroy();
  });
  await new Promise((resolve, reject) => server.once("error", reject).listen(path, resolve));
  let restored = false;
  const restore = async () => {
    if (restored) return;
    restored = true;
    // Closing removes the stand-in's socket file; the knocks still coming
    // meanwhile find the holder's again.
    server.close();
    await rm(path, { force: true });
    await rename(aside, path);
  };
  defer(t, restore);
  return { count: () => count, restore };
}

test("RestartApp ends this program and brings a new one back on the same data", T, async (t) => {
  const { exe } = await installCopy(t);
  reapCopies(t, exe);
  const runtime = await runtimeDir(t);
  const k = launch(t, exe, ["--serve"], { runtime, env: HEADLESS });
  await k.waitForLine(/^Karvex: open /);
  const [first] = addresses(k.stdout);
  Object.assign(k, first);
  const dataDir = (await api(k, "GetDataDir")).json.result;

  // The answer may not make it out: the program is already closing.
  const answer = await api(k, "RestartApp").catch((e) => ({ json: { result: null }, lost: e.code }));
  assert.deepEqual(answer.json, { result: null });
  const ended = await within(k.exited, 60_000);
  assert.deepEqual(ended, { code: 0, signal: null }, `the old program did not end\n${k.output()}`);

  // The new program writes to the same output, which the test still reads.
  const second = await eventually(() => addresses(k.stdout)[1], { timeoutMs: 30_000, what: "the restarted program's address" }).catch(
    (e) => {
      throw new Error(`${e.message}\n${k.output()}`);
    },
  );
  const k2 = { ...second };
  assert.notEqual(k2.token, k.token);
  assert.deepEqual((await api(k2, "GetStartupStatus")).json.result.ok, true);
  assert.equal((await api(k2, "GetDataDir")).json.result, dataDir);
  const [pid] = await processesOf(exe);
  assert.ok(pid, "the new program runs from the same executable");

  await api(k2, "WindowQuit").catch(() => {}); // its answer may be cut off by the close
  await eventually(async () => (await processesOf(exe)).length === 0, { timeoutMs: 30_000, what: "the restarted program ending" });
});

test("a restarted program waits for the one before it to let go", T, async (t) => {
  const { exe } = await installCopy(t);
  reapCopies(t, exe);
  const runtime = await runtimeDir(t);
  const first = launch(t, exe, ["--serve"], { runtime, env: HEADLESS });
  await first.waitForLine(/^Karvex: open /);
  Object.assign(first, addresses(first.stdout)[0]);

  // Each try of the waiting program, finding the guard held, knocks at the
  // holder's socket; a stand-in there counts the knocks. Several knocks, its
  // pauses between tries, prove that it kept waiting rather than gave up.
  const knocks = await standInGuardSocket(t, runtime);
  const next = launch(t, exe, ["--restart", "--serve"], { runtime, env: HEADLESS });
  await eventually(() => knocks.count() >= 3 || next.proc.exitCode !== null, {
    timeoutMs: 60_000,
    what: "the restarted program trying the guard again",
  });
  assert.equal(next.proc.exitCode, null, `the restart gave up while the first program ran\n${next.output()}`);
  assert.deepEqual(addresses(next.stdout), []);
  await knocks.restore();

  await api(first, "WindowQuit").catch(() => {});
  await within(first.exited, 60_000);
  await next.waitForLine(/^Karvex: open /, 20_000);
  const k = addresses(next.stdout)[0];
  assert.equal((await api(k, "GetStartupStatus")).json.result.ok, true);
});

/** A port free at the moment of asking. */
async function freePort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

test("a program started with --port comes back from RestartApp on that port", T, async (t) => {
  const { exe } = await installCopy(t);
  reapCopies(t, exe);
  const port = await freePort();
  const k = launch(t, exe, ["--serve", "--port", String(port)], { runtime: await runtimeDir(t), env: HEADLESS });
  await k.waitForLine(/^Karvex: open /);
  Object.assign(k, addresses(k.stdout)[0]);
  assert.equal(k.port, port);

  await api(k, "RestartApp").catch(() => {});
  assert.ok(await within(k.exited, 60_000), `the old program did not end\n${k.output()}`);
  const next = await eventually(() => addresses(k.stdout)[1], { timeoutMs: 30_000, what: "the restarted program's address" });
  assert.equal(next.port, port);
  const [pid] = await processesOf(exe);
  const argv = (await readFile(`/proc/${pid}/cmdline`, "utf8")).split("\0").filter(Boolean).slice(1);
  assert.deepEqual(argv, ["--restart", "--serve", "--port", String(port)]);

  await api(next, "WindowQuit").catch(() => {});
  await eventually(async () => (await processesOf(exe)).length === 0, { timeoutMs: 30_000, what: "the restarted program ending" });
});
