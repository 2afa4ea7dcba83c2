// Automatic uploads to an online logbook against the real program: the QRZ
// logbook is a local HTTPS server under an authority of the test's own,
// which the program trusts through SSL_CERT_FILE and reaches through the
// installation's base-address setting.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { join } from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";

import {
  api, artifactPath, browser, clean, eventually, httpsStub, installStationCopy, onPath, openFrame, requirePeer, result, runtimeDir, seededPage,
  serveExe, tapBridge,
} from "./lib.mjs";

const run = promisify(execFile);
const T = { timeout: 180_000 };
const KEY = "E2E0-KEY0-SECRET";

/** The QRZ logbook: every INSERT recorded with its form, answered by `answer`. */
async function qrzStub(t, answer) {
  const inserts = [];
  const stub = await httpsStub(t, (req, res) => {
    let body = "";
    req.setEncoding("utf8");
    req.on("data", (s) => (body += s));
    req.on("end", () => {
      if (req.method !== "POST" || req.url !== "/api") return void res.writeHead(404).end();
      const form = Object.fromEntries(new URLSearchParams(body));
      inserts.push(form);
      answer(form, res, inserts.length);
    });
  });
  if (stub) stub.inserts = inserts;
  return stub;
}

/** A copy whose installation sends QRZ uploads to the stub. */
async function qrzCopy(t, stub) {
  const { dir, exe } = await installStationCopy(t);
  await run("sqlite3", [
    join(dir, "data", "settings.db"),
    `INSERT INTO settings (key, value) VALUES ('extsvc.base.qrz', '${stub.url}')`,
  ]);
  const runtime = await runtimeDir(t);
  const start = () => serveExe(t, exe, runtime, { SSL_CERT_FILE: stub.caFile });
  return { start };
}

/** Waits for a line of the application log (the program's standard error). */
const logLine = (k, re, timeoutMs = 30_000) => eventually(() => re.test(k.stderr), { timeoutMs, what: `log line ${re}` });

/** Arms QRZ for immediate uploads. */
async function armQRZ(k) {
  const e = await result(k, "GetExternalServices");
  e.qrz = { ...e.qrz, api_key: KEY, auto_upload: true, upload_mode: "immediate" };
  await result(k, "SaveExternalServices", [e]);
  await logLine(k, /extsvc: auto-upload armed for qrz\(immediate\)/);
}

async function addQSO(k) {
  const id = await result(k, "AddQSO", [{ id: 0, callsign: "W1AW", band: "20m", mode: "SSB", qso_date: "2024-07-13T18:40:00Z" }]);
  assert.equal(typeof id, "number");
  return id;
}

const reply = (res, status, text) => res.writeHead(status, { "content-type": "text/plain" }).end(text);

test("a contact logged with QRZ armed is uploaded at once and marked with the logbook's id", T, async (t) => {
  if (!requirePeer(t, onPath("sqlite3"), "sqlite3")) return;
  const b = await browser(t);
  if (!b) return;
  const stub = await qrzStub(t, (_form, res) => reply(res, 200, "RESULT=OK&LOGID=424242&COUNT=1"));
  if (!stub) return;
  const k = await (await qrzCopy(t, stub)).start();
  const page = await seededPage(b);
  const tap = await tapBridge(page);
  await openFrame(page, k);
  await armQRZ(k);

  const id = await addQSO(k);
  await eventually(() => stub.inserts.length === 1, { timeoutMs: 30_000, what: "the INSERT reaches the logbook" });
  const form = stub.inserts[0];
  assert.equal(form.ACTION, "INSERT");
  assert.equal(form.KEY, KEY);
  assert.match(form.ADIF, /<CALL:4>W1AW/i);
  assert.ok(stub.requests.every((url) => !url.includes(KEY)), "the key stands in no address");

  await eventually(async () => (await result(k, "GetQSO", [id])).qrzcom_qso_upload_status === "Y", {
    timeoutMs: 30_000,
    what: "the contact marked as sent",
  });
  const qso = await result(k, "GetQSO", [id]);
  assert.equal(qso.extras?.APP_KARVEX_QRZ_LOGID, "424242");
  await eventually(() => tap.events.some((e) => e.event === "extsvc:uploaded"), { what: "extsvc:uploaded" });
  assert.deepEqual(tap.events.find((e) => e.event === "extsvc:uploaded").payload, { service: "qrz", qso_id: id, log_id: "424242" });
  await logLine(k, /qrz: INSERT raw response: "RESULT=OK&LOGID=424242&COUNT=1"/);
  assert.ok(!k.stderr.includes(KEY) && !k.stdout.includes(KEY), "the key stands in no log line");
});

test("a logbook answering HTTP 500 gets four attempts, then no more", T, async (t) => {
  if (!requirePeer(t, onPath("sqlite3"), "sqlite3")) return;
  const stub = await qrzStub(t, (_form, res) => reply(res, 500, "internal error"));
  if (!stub) return;
  const k = await (await qrzCopy(t, stub)).start();
  await armQRZ(k);
  const id = await addQSO(k);
  // Retries after 1 s, 2 s and 4 s. Each failure is logged, and a retry is
  // scheduled (and logged) right behind it, or none.
  await eventually(() => stub.inserts.length === 4, { timeoutMs: 60_000, what: "four attempts" });
  await eventually(() => linesOf(k, `qrz upload of QSO ${id} failed`) === 4, { timeoutMs: 30_000, what: "the fourth failure logged" });
  assert.notEqual((await result(k, "GetQSO", [id])).qrzcom_qso_upload_status, "Y");
  await logLine(k, /qrz: http 500: internal error/);
  // A clean stop waits for the upload worker: whatever it decided after the
  // fourth failure is in the log by then.
  assert.deepEqual(await k.stop(), { code: 0, signal: null }, `the program did not stop cleanly\n${k.output()}`);
  assert.equal(linesOf(k, `qrz upload of QSO ${id} will retry`), 3, k.output());
  assert.equal(stub.inserts.length, 4);
});

/** How many lines of the program's log hold `text`. */
const linesOf = (k, text) => k.stderr.split("\n").filter((l) => l.includes(text)).length;

test("an upload cut by kill -9 is sent once more at the next start and marked once", T, async (t) => {
  if (!requirePeer(t, onPath("sqlite3"), "sqlite3")) return;
  // The first INSERT is held unanswered; the next is told it is a duplicate.
  const held = [];
  const stub = await qrzStub(t, (_form, res, n) => {
    if (n === 1) return void held.push(res);
    reply(res, 200, "RESULT=FAIL&REASON=Duplicate QSO");
  });
  if (!stub) return;
  const copy = await qrzCopy(t, stub);
  const k = await copy.start();
  await armQRZ(k);
  const id = await addQSO(k);
  await eventually(() => held.length === 1, { timeoutMs: 30_000, what: "the INSERT held by the logbook" });
  k.proc.kill("SIGKILL");
  assert.deepEqual(await k.exited, { code: null, signal: "SIGKILL" });
  held.splice(0).forEach((res) => res.socket?.destroy());
  assert.notEqual((await sentStatus(k, id)), "Y");

  // The next start finds the attempt recorded and makes it once more.
  const again = await copy.start();
  await eventually(() => stub.inserts.length === 2, { timeoutMs: 30_000, what: "the INSERT sent once more" });
  assert.equal(stub.inserts[1].ADIF, stub.inserts[0].ADIF);
  await eventually(async () => (await result(again, "GetQSO", [id])).qrzcom_qso_upload_status === "Y", {
    timeoutMs: 30_000,
    what: "the contact marked as sent",
  });
  // Stopped cleanly, the upload workers are done: the resent attempt was
  // queued once (each is logged as it is queued) and not retried.
  assert.deepEqual(await again.stop(), { code: 0, signal: null }, `the program did not stop cleanly\n${again.output()}`);
  assert.equal(linesOf(again, `qrz upload of QSO ${id} was due when the program ended`), 1, again.output());
  assert.equal(linesOf(again, `qrz upload of QSO ${id} will retry`), 0, again.output());
  assert.equal(stub.inserts.length, 2, "sent exactly once more");
  const marked = `marked qrz QSO ${id} as sent`;
  assert.equal(linesOf(k, marked), 0);
  assert.equal(linesOf(again, marked), 1);
});

/** The QRZ status a killed program left: read from the file, not from the dead program. */
async function sentStatus(k, id) {
  const { stdout } = await run("sqlite3", [join(k.dir, "data", "logbook.db"), `SELECT qrzcom_qso_upload_status FROM qso WHERE id = ${id}`]);
  return stdout.trim();
}

test("the log grid's Send to QRZ.com uploads the selected contacts at once and marks them", T, async (t) => {
  if (!requirePeer(t, onPath("sqlite3"), "sqlite3")) return;
  const b = await browser(t);
  if (!b) return;
  const stub = await qrzStub(t, (_form, res, n) => reply(res, 200, `RESULT=OK&LOGID=5000${n}&COUNT=1`));
  if (!stub) return;
  const k = await (await qrzCopy(t, stub)).start();
  // A key, but no automatic upload: only the menu entry sends.
  const e = await result(k, "GetExternalServices");
  e.qrz = { ...e.qrz, api_key: KEY, auto_upload: false };
  await result(k, "SaveExternalServices", [e]);
  const ids = [];
  for (const [i, callsign] of ["OH1AA", "OH2BB", "OH3CC"].entries()) {
    ids.push(await result(k, "AddQSO", [{ id: 0, callsign, band: "20m", mode: "SSB", qso_date: `2024-05-0${i + 1}T10:00:00Z` }]));
  }
  const page = await seededPage(b, { "karvex.activeTab": "recent" });
  const tap = await tapBridge(page);
  await openFrame(page, k);
  const row = (call) =>
    page.locator("[data-grid=log] .ag-row", { has: page.locator(".ag-cell[col-id=callsign]", { hasText: new RegExp(`^${call}$`) }) });
  await row("OH1AA").click();
  await row("OH3CC").click({ modifiers: ["Control"] });
  await page.locator("[data-grid=log] [data-selected-count='2']").waitFor();
  await row("OH1AA").click({ button: "right" });
  await page.getByRole("menu", { name: "2 QSO(s) selected" }).getByRole("menuitem", { name: "Send to QRZ.com" }).click();
  await page.locator("[data-message-kind=toast]", { hasText: "Uploading 2 QSO(s) to QRZ.com…" }).waitFor();

  // The run's summary toast is its last event, sent just after "qslmgr:done".
  const toast = (ev) => ev.event === "toast" && ev.payload === "QRZ.com: 2/2 QSO uploaded";
  await eventually(() => tap.events.some((ev) => ev.event === "qslmgr:done") && tap.events.some(toast), { timeoutMs: 30_000, what: "the run's end and its toast" });
  assert.deepEqual(tap.events.find((ev) => ev.event === "qslmgr:done").payload, { uploaded: 2, total: 2 });
  assert.deepEqual(tap.events.filter((ev) => ev.event === "qslmgr:log").map((ev) => ev.payload), ["OH1AA — OK", "OH3CC — OK"]);
  assert.equal(stub.inserts.length, 2);
  assert.ok(stub.inserts.every((form) => form.KEY === KEY && form.ACTION === "INSERT"));
  const upload = tap.calls.find((c) => c.op === "UploadQSOsManual");
  assert.equal(upload.args[0], "qrz");
  assert.deepEqual([...upload.args[1]].sort((x, y) => x - y), [ids[0], ids[2]]);
  const status = async (id) => (await result(k, "GetQSO", [id])).qrzcom_qso_upload_status ?? "";
  assert.deepEqual([await status(ids[0]), await status(ids[2])], ["Y", "Y"]);
  assert.notEqual(await status(ids[1]), "Y", "the contact left out of the selection is not sent");
  assert.ok(!k.stderr.includes(KEY) && !k.stdout.includes(KEY), "the key stands in no log line");
  await page.screenshot({ path: await artifactPath("online-logbooks-send-to.png") });
  clean(page);
});
