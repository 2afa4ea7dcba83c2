// Helpers for the end-to-end tests: a copy of the real executable in a fresh
// folder (its data folder lives beside it), started in its browser shell, and
// headless Chromium driven by playwright-core.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { chmod, copyFile, link, mkdir, mkdtemp, readFile, rm } from "node:fs/promises";
import { existsSync, readFileSync, statSync, writeFileSync } from "node:fs";
import http from "node:http";
import https from "node:https";
import net from "node:net";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

export const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = join(here, "..", "..");
export const artifactsDir = join(here, "artifacts");

const START_TIMEOUT_MS = 90_000;
const STOP_TIMEOUT_MS = 30_000;

export function karvexBinary() {
  const bin = process.env.KARVEX_BIN;
  if (!bin) throw new Error("KARVEX_BIN names no executable (run tests/e2e/run <karvex>)");
  return bin;
}

/**
 * A test whose outside peer (a browser, an X server) is missing skips when
 * run by hand and fails in CI, where everything must be there. Returns
 * whether the test can go on.
 */
export function requirePeer(t, present, what) {
  if (present) return true;
  if (process.env.CI === "true") throw new Error(`${what} is missing`);
  t.skip(`${what} is missing`);
  return false;
}

const cleanups = new WeakMap();

/**
 * Runs `fn` when the test ends, the last one registered first: a program is
 * stopped before its folder is removed.
 */
export function defer(t, fn) {
  let stack = cleanups.get(t);
  if (!stack) {
    stack = [];
    cleanups.set(t, stack);
    // Every clean-up runs even when one before it fails: a helper left
    // running (an X server, a peer) would keep this file's process alive.
    t.after(async () => {
      let first = null;
      while (stack.length) {
        try {
          await stack.pop()();
        } catch (e) {
          first ??= e;
        }
      }
      if (first) throw first;
    });
  }
  stack.push(fn);
}

/** A fresh temporary folder, removed when the test ends. */
export async function tempDir(t, prefix = "karvex-e2e-") {
  const dir = await mkdtemp(join(tmpdir(), prefix));
  // A program's helper processes can still be writing their caches here for
  // a moment after the program itself has ended.
  defer(t, () => rm(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 }));
  return dir;
}

/**
 * A private runtime folder: the single-instance guard lives there, so tests
 * running side by side do not see each other as the first instance.
 */
export async function runtimeDir(t) {
  const dir = await tempDir(t, "karvex-run-");
  await chmod(dir, 0o700);
  return dir;
}

/** The small country file of the tests. */
export const TEST_CTY_DAT = join(repoRoot, "src", "refdata", "dxcc", "testdata", "cty.dat");

/**
 * Puts the test country file in a copy's data folder (unless the test laid
 * out the folder otherwise), so that no copy downloads one at start.
 */
async function placeCountryFile(dir) {
  const data = join(dir, "data");
  if (existsSync(data) && !statSync(data).isDirectory()) return;
  await mkdir(data, { recursive: true });
  if (!existsSync(join(data, "cty.dat"))) await copyFile(TEST_CTY_DAT, join(data, "cty.dat"));
}

/**
 * Puts the executable into a fresh folder; `prepare(dir)` may lay out that
 * folder first. A hard link where the file system allows one: the sanitised
 * debug build is over half a gigabyte, and copying it for every test while
 * a dozen run at once starves the programs being started. The program only
 * ever replaces its file by rename (an update), never writes into it.
 */
export async function installCopy(t, prepare) {
  const dir = await tempDir(t);
  const exe = join(dir, "karvex");
  await link(karvexBinary(), exe).catch(() => copyFile(karvexBinary(), exe));
  await chmod(exe, 0o755);
  if (prepare) await prepare(dir);
  await placeCountryFile(dir);
  return { dir, exe };
}

/** A running program, its output so far and how to end it. */
export class Karvex {
  constructor(proc, dir) {
    this.proc = proc;
    this.dir = dir;
    this.stdout = "";
    this.stderr = "";
    this.exited = new Promise((resolve) => {
      proc.on("exit", (code, signal) => resolve({ code, signal }));
    });
    proc.stdout.setEncoding("utf8");
    proc.stderr.setEncoding("utf8");
    proc.stdout.on("data", (s) => (this.stdout += s));
    proc.stderr.on("data", (s) => (this.stderr += s));
  }

  /** The output, for failure messages. */
  output() {
    const tail = (s) => (s.length > 4000 ? "…" + s.slice(-4000) : s);
    return `--- stdout\n${tail(this.stdout)}\n--- stderr\n${tail(this.stderr)}`;
  }

  /** Waits until stdout has a line matching `re`; fails when the program ends first. */
  async waitForLine(re, timeoutMs = START_TIMEOUT_MS) {
    const deadline = Date.now() + timeoutMs;
    let ended = null;
    this.exited.then((e) => (ended = e));
    for (;;) {
      const m = this.stdout.split("\n").map((l) => l.match(re)).find(Boolean);
      if (m) return m;
      if (ended) throw new Error(`karvex ended (${JSON.stringify(ended)}) before printing ${re}\n${this.output()}`);
      if (Date.now() > deadline) throw new Error(`karvex printed no ${re} within ${timeoutMs} ms\n${this.output()}`);
      await sleep(50);
    }
  }

  /** Asks the program to end, and kills it when it does not. */
  async stop() {
    if (this.proc.exitCode !== null || this.proc.signalCode !== null) return this.exited;
    this.proc.kill("SIGTERM");
    const done = await within(this.exited, STOP_TIMEOUT_MS);
    if (done) return done;
    this.proc.kill("SIGKILL");
    return this.exited;
  }
}

/** Starts the executable `exe` in its own folder with `args` and a private runtime folder. */
export function launch(t, exe, args, { runtime, env = {} } = {}) {
  const proc = spawn(exe, args, {
    cwd: dirname(exe),
    // The downloaded reference lists go to a closed port of this machine,
    // never to their public servers.
    env: { ...process.env, XDG_RUNTIME_DIR: runtime, KARVEX_REFLISTS_ORIGIN: "https://127.0.0.1:1", ...env },
    stdio: ["ignore", "pipe", "pipe"],
  });
  const k = new Karvex(proc, dirname(exe));
  defer(t, () => k.stop());
  return k;
}

const OPEN_LINE = /^Karvex: open (http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9A-Za-z]+))\s*$/;

/** The station the copies get, so that the first-run station dialog stays shut. */
export const STATION = { callsign: "F4TST", my_grid: "JN18EU" };

/** Gives the active profile of a running copy its station (callsign and locator). */
export async function seedStation(k, station = STATION) {
  const { json } = await api(k, "SaveStationSettings", [
    { callsign: station.callsign, operator: "", my_grid: station.my_grid, my_country: "", my_sota_ref: "", my_pota_ref: "" },
  ]);
  if (!json || "error" in json) throw new Error(`SaveStationSettings: ${JSON.stringify(json)}\n${k.output()}`);
}

/**
 * Waits until the start-up seeding of the award lists is over. It runs
 * beside the start, and every use of the lists waits for it: a contact's
 * award labels among them, so a test that logs at once would otherwise
 * time the seeding (seconds in the sanitised build) as part of its own
 * steps.
 */
export async function listsSeeded(k) {
  const { json } = await api(k, "ListAwardReferences", ["WAS"], {}, { timeoutMs: START_TIMEOUT_MS });
  // A program without its settings (a data folder it could not make) has
  // no lists to seed.
  if (json?.error === "db not initialized") return;
  if (!json || "error" in json) throw new Error(`ListAwardReferences: ${JSON.stringify(json)}\n${k.output()}`);
}

/**
 * A copy of the program in its browser shell, ready: the address it printed
 * with its port and token, its award lists seeded. Its profile has a station
 * unless `station` is false (the first start as the user meets it).
 */
export async function serve(t, { prepare, runtime, station = true, env = {} } = {}) {
  const { exe } = await installCopy(t, prepare);
  runtime ??= await runtimeDir(t);
  const k = await serveExe(t, exe, runtime, env);
  if (station) await seedStation(k);
  await listsSeeded(k);
  return k;
}

/** Starts an installed copy in its browser shell and waits for its address. */
export async function serveExe(t, exe, runtime, env = {}) {
  const k = launch(t, exe, ["--serve"], { runtime, env });
  const [, url, port, token] = await k.waitForLine(OPEN_LINE);
  k.url = url;
  k.port = Number(port);
  k.token = token;
  k.origin = `http://127.0.0.1:${port}`;
  k.exe = exe;
  k.runtime = runtime;
  return k;
}

/**
 * A copy whose profile already has its station and its award lists, for
 * tests that start it some other way than in the browser shell: a first run
 * in the shell stores the station, then ends.
 */
export async function installStationCopy(t) {
  const { dir, exe } = await installCopy(t);
  const k = await serveExe(t, exe, await runtimeDir(t));
  await seedStation(k);
  // Stopped sooner, the seeding would be left to the test's own start.
  await listsSeeded(k);
  await k.stop();
  return { dir, exe };
}

/**
 * One plain HTTP request to the browser shell, with full control of the
 * headers (Host included, which fetch will not set).
 */
export function request(port, { method = "GET", path = "/", headers = {}, body, timeoutMs = 30_000 } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: "127.0.0.1", port, method, path, headers: { Host: `127.0.0.1:${port}`, ...headers } },
      (res) => {
        let text = "";
        res.setEncoding("utf8");
        res.on("data", (s) => (text += s));
        res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body: text }));
      },
    );
    // An upgrade the server accepts ends here, not in the response handler.
    req.on("upgrade", (res, socket) => {
      socket.destroy();
      resolve({ status: res.statusCode, headers: res.headers, body: "" });
    });
    req.on("error", reject);
    // Generous: a call that opens a logbook server (connect, create, migrate)
    // can take several seconds on a busy machine under the sanitizers.
    req.setTimeout(timeoutMs, () => req.destroy(new Error(`${method} ${path}: no answer in ${timeoutMs / 1000} s`)));
    if (body !== undefined) req.write(typeof body === "string" ? body : JSON.stringify(body));
    req.end();
  });
}

/**
 * POST /api/<op> with the token header; gives the status and the parsed body.
 * `timeoutMs` for an operation known to run long (a large import).
 */
export async function api(k, op, args = [], headers = {}, { timeoutMs } = {}) {
  const res = await request(k.port, {
    method: "POST",
    path: `/api/${op}`,
    headers: { "X-Karvex-Token": k.token, "Content-Type": "application/json", ...headers },
    body: args,
    timeoutMs,
  });
  let json = null;
  try {
    json = JSON.parse(res.body);
  } catch {
    // left null: the status tells
  }
  return { ...res, json };
}

/** The result of an operation that must succeed. */
export async function result(k, op, args = []) {
  const { json } = await api(k, op, args);
  assert.ok(json && !("error" in json), `${op}: ${JSON.stringify(json)}`);
  return json.result;
}

/**
 * Forgets the page's failed reconnects to `k` once it was stopped on
 * purpose: the page keeps trying its program's address, and each try that
 * fails is logged as a console error that says nothing about the page. How
 * a try fails depends on where the stop and the next start had got to (the
 * port closed, a link cut by the program going, a handshake turned away by
 * the program started after it on the same port for carrying the old
 * token), so every failed socket to the stopped program's own address is
 * forgotten, and nothing else: the address holds that run's token, which no
 * other run shares. Only the problems from index `from` on (their count
 * when the stop began) are looked at; page errors and every other console
 * error still count.
 */
export function forgetRefusedReconnects(page, k, from = 0) {
  const lost = `WebSocket connection to 'ws://127.0.0.1:${k.port}/${k.token}/`;
  const expected = (p) => p.startsWith("console: ") && p.includes(lost) && p.includes("failed");
  page.problems = page.problems.filter((p, i) => i < from || !expected(p));
}

/** The page reported no errors (a content-policy refusal shows here too). */
export function clean(page) {
  assert.deepEqual(page.problems, [], "the page reported errors (a content-policy refusal shows here too)");
}

export const CHROMIUM_FLAGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

function loadPlaywright() {
  try {
    return createRequire(join(repoRoot, "frontend", "package.json"))("playwright-core");
  } catch {
    return null;
  }
}

/**
 * Headless Debian Chromium with a fresh profile, closed when the test ends;
 * null (after skipping or failing the test) when it is not there.
 */
export async function browser(t) {
  const executablePath = process.env.CHROMIUM_BIN || "/usr/bin/chromium";
  const pw = loadPlaywright();
  if (!requirePeer(t, pw, "playwright-core (npm ci in frontend/)")) return null;
  if (!requirePeer(t, existsSync(executablePath), `Chromium at ${executablePath}`)) return null;
  const b = await pw.chromium.launch({ executablePath, headless: true, args: CHROMIUM_FLAGS });
  defer(t, () => b.close());
  return b;
}

/** A page that records its console errors and page errors, to show when a test fails. */
export async function newPage(b) {
  const page = await b.newPage({ viewport: { width: 1400, height: 900 } });
  page.problems = [];
  page.on("console", (m) => m.type() === "error" && page.problems.push(`console: ${m.text()}`));
  page.on("pageerror", (e) => page.problems.push(`pageerror: ${e.message}`));
  return page;
}

export async function artifactPath(name) {
  await mkdir(artifactsDir, { recursive: true });
  return join(artifactsDir, name);
}

/**
 * What `promise` gives, or null when it has not settled within `ms`. The timer
 * is cleared either way, so it does not hold the test process open.
 */
export async function within(promise, ms) {
  let timer;
  const timeout = new Promise((resolve) => {
    timer = setTimeout(() => resolve(null), ms);
  });
  try {
    return await Promise.race([promise, timeout]);
  } finally {
    clearTimeout(timer);
  }
}

/**
 * Waits until the page has run the work already queued and painted twice: a
 * state change it has received (a socket message, a click) has then gone
 * through its render and the effects that follow it.
 */
export async function settled(page) {
  await page.evaluate(
    () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 0)))),
  );
}

/**
 * Waits until every call the page made through `tap` has its answer and the
 * page has drawn them, calls made while drawing included: what the page
 * shows then follows from everything it asked.
 */
export async function quiet(page, tap, { timeoutMs = 30_000 } = {}) {
  for (;;) {
    await eventually(() => tap.unanswered() === 0, { timeoutMs, what: `every call of the page answered (${tap.unanswered()} waiting)` });
    const made = tap.calls.length;
    await settled(page);
    if (tap.calls.length === made && tap.unanswered() === 0) return;
  }
}

export function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

/** Polls `fn` until it gives a truthy value. */
export async function eventually(fn, { timeoutMs = 30_000, what = "condition" } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > deadline) throw new Error(`${what} not met within ${timeoutMs} ms (last: ${last})`);
    await sleep(100);
  }
}

/**
 * A page whose local storage holds `storage` when it first loads (later
 * reloads keep whatever the page stored since). The language is chosen
 * unless `storage` says otherwise, so the first-run dialog does not cover
 * the frame; pass `{ "karvex.lang": null }` to leave it unchosen.
 */
export async function seededPage(b, storage = {}) {
  const page = await newPage(b);
  const seed = { "karvex.lang": "en", ...storage };
  await page.addInitScript((entries) => {
    if (sessionStorage.getItem("e2e.seeded")) return;
    sessionStorage.setItem("e2e.seeded", "1");
    for (const [k, v] of Object.entries(entries)) if (v !== null) localStorage.setItem(k, v);
  }, seed);
  return page;
}

/** Opens the program's page and waits until the frame has heard from the core. */
export async function openFrame(page, k) {
  await page.goto(k.url);
  await page
    .locator("[data-startup]:not([data-startup='pending'])")
    .waitFor({ timeout: 60_000 })
    .catch((e) => {
      throw new Error(`${e.message}\n${page.problems.join("\n")}\n${k.output()}`);
    });
}

/** Opens Edit → Preferences… once its sections are read, and shows `section` (its tree label) when given. */
export async function openPreferences(page, section) {
  await page.getByRole("menubar").getByRole("menuitem", { name: "Edit", exact: true }).click();
  await page.getByRole("menu").getByRole("menuitem", { name: "Preferences…" }).click();
  const prefs = page.getByRole("dialog", { name: "Preferences" });
  await prefs.getByRole("button", { name: "Save", exact: true }).and(prefs.locator(":enabled")).waitFor();
  if (section) await prefs.locator("nav").getByRole("button", { name: section, exact: true }).click();
  return prefs;
}

/** The page's local storage as an object. */
export function localStorageOf(page) {
  return page.evaluate(() => Object.fromEntries(Object.entries(localStorage)));
}

/**
 * Sits on the page's socket to the core: every frame still goes through,
 * but a test can change the core's answer to one operation, or turn it into
 * an error (the call still reaches the core), see every call with its arguments and every event the
 * core sends, and send events the core has no reason to send yet. Must be set
 * up before the page loads.
 */
export async function tapBridge(page, { answer = {} } = {}) {
  const calls = [];
  const events = [];
  const answered = [];
  const ops = new Map();
  const refused = new Map();
  let toPage = null;
  await page.routeWebSocket(/\/ws(\?|$)/, (ws) => {
    const server = ws.connectToServer();
    toPage = ws;
    ws.onMessage((m) => {
      try {
        const f = JSON.parse(m);
        if (typeof f.op === "string") {
          ops.set(f.id, f.op);
          calls.push({ op: f.op, args: f.args });
        }
      } catch {
        // not a call; forwarded as it is
      }
      server.send(m);
    });
    server.onMessage((m) => {
      let out = m;
      try {
        const f = JSON.parse(m);
        if (typeof f.event === "string") events.push({ event: f.event, payload: f.payload });
        const op = ops.get(f.id);
        if (op) answered.push(op);
        if (op && refused.has(op)) {
          const { result, ...rest } = f;
          out = JSON.stringify({ ...rest, error: refused.get(op) });
        } else if (op && op in answer) {
          const { error, ...rest } = f;
          out = JSON.stringify({ ...rest, result: answer[op] });
        }
      } catch {
        // passed on unchanged
      }
      ws.send(out);
    });
  });
  return {
    calls,
    // The events the core sent to the page, in order.
    events,
    of: (op) => calls.filter((c) => c.op === op),
    // How many answers to `op` have reached the page so far.
    answers: (op) => answered.filter((o) => o === op).length,
    // How many of the page's calls still wait for their answer.
    unanswered: () => calls.length - answered.length,
    last: (op) => calls.filter((c) => c.op === op).at(-1),
    // From now on the core's answers to `op` reach the page as this error
    // (the call still reaches the core); null lets them through again.
    refuse(op, text) {
      if (text === null) refused.delete(op);
      else refused.set(op, text);
    },
    emit(event, payload) {
      if (!toPage) throw new Error("the page has no socket yet");
      toPage.send(JSON.stringify({ event, payload }));
    },
  };
}

/**
 * Answers the core's file dialog with `file` through the browser's own
 * picker, as a user does once `trigger` (a click, a key) has asked for it.
 * The page opens the picker itself while the user's gesture is fresh, else
 * its dialog's button does.
 */
export async function chooseFile(page, file, trigger) {
  const first = page.waitForEvent("filechooser", { timeout: 20_000 }).catch(() => null);
  await trigger();
  let chooser = await within(first, 5_000);
  if (!chooser) {
    const again = page.waitForEvent("filechooser");
    await page.getByTestId("file-choice").getByRole("button").first().click();
    chooser = await again;
  }
  await chooser.setFiles(file);
}

/** The download `trigger` starts: its proposed name and its text. */
export async function downloadOf(page, trigger) {
  const started = page.waitForEvent("download", { timeout: 20_000 });
  await trigger();
  const d = await started;
  const path = await d.path();
  return { name: d.suggestedFilename(), text: await readFile(path, "utf8") };
}

/** Whether a command is on the PATH. */
export function onPath(cmd) {
  return (process.env.PATH ?? "").split(":").some((d) => d && existsSync(join(d, cmd)));
}

/** A loopback server that takes connections and never answers, until `release`. */
export async function silentPeer(t) {
  const sockets = new Set();
  const server = net.createServer((s) => {
    sockets.add(s);
    s.on("close", () => sockets.delete(s));
    s.on("error", () => {});
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const release = () => {
    for (const s of sockets) s.destroy();
  };
  defer(t, () => {
    release();
    return new Promise((resolve) => server.close(resolve));
  });
  return { port: server.address().port, connections: () => sockets.size, release };
}

/**
 * A local HTTPS server under a certificate authority the test makes (with
 * the openssl program): the program trusts it through SSL_CERT_FILE, beside
 * the system's store, with every check on. `answer(req, res)` answers each
 * request; `requests` lists their paths. Null (the test skipped, or failed
 * in CI) without openssl.
 */
export async function httpsStub(t, answer) {
  if (!requirePeer(t, onPath("openssl"), "openssl")) return null;
  const dir = await tempDir(t, "karvex-ca-");
  const sh = (args) =>
    new Promise((resolve, reject) =>
      execFile("openssl", args, { cwd: dir }, (err, _out, stderr) => (err ? reject(new Error(`openssl ${args[0]}: ${stderr}`)) : resolve())),
    );
  const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"];
  await sh(["req", "-x509", ...ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Karvex e2e CA",
    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"]);
  await sh(["req", ...ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"]);
  writeFileSync(join(dir, "server.ext"), "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  await sh(["x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out", "server.pem",
    "-days", "2", "-extfile", "server.ext"]);

  const requests = [];
  const sockets = new Set();
  const server = https.createServer(
    { key: readFileSync(join(dir, "server.key")), cert: readFileSync(join(dir, "server.pem")) },
    (req, res) => {
      requests.push(req.url);
      answer(req, res);
    },
  );
  server.on("connection", (s) => {
    sockets.add(s);
    s.on("close", () => sockets.delete(s));
  });
  server.on("tlsClientError", () => {});
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  defer(t, () => {
    for (const s of sockets) s.destroy();
    return new Promise((resolve) => server.close(resolve));
  });
  return { port: server.address().port, url: `https://127.0.0.1:${server.address().port}`, caFile: join(dir, "ca.pem"), requests };
}

/** Saves the CAT settings with `change` applied to what is stored. */
export async function saveCAT(k, change) {
  const s = await result(k, "GetCATSettings");
  const { json } = await api(k, "SaveCATSettings", [{ ...s, ...change }]);
  if (!json || "error" in json) throw new Error(`SaveCATSettings: ${JSON.stringify(json)}`);
}

