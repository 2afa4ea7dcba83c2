// The QSL manager tab and the External services section on the real page
// against the real program. The online logbooks are one local HTTPS server
// under an authority of the test's own (trusted through SSL_CERT_FILE and
// reached through the installation's base-address settings); TQSL's
// station data is a folder of the test's own (TQSLDIR). Runs the core
// starts write their own lines; lines and reports the core has no reason to
// send yet are sent to the page through the tap on its socket.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdir, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";

import {
  browser, eventually, httpsStub, installStationCopy, localStorageOf, onPath, openFrame, openPreferences, requirePeer, result, runtimeDir, seededPage,
  serve, serveExe, tapBridge, tempDir,
} from "./lib.mjs";

const run = promisify(execFile);
const T = { timeout: 180_000 };
const QRZ_KEY = "E2E0-QRZ0-KEY0-SECRET";

/** The QRZ logbook: STATUS and INSERT, each answered by `answer(form)`; a held answer waits for `release`. */
async function servicesStub(t, answer) {
  const forms = [];
  const held = [];
  const stub = await httpsStub(t, (req, res) => {
    let body = "";
    req.setEncoding("utf8");
    req.on("data", (s) => (body += s));
    req.on("end", () => {
      const form = Object.fromEntries(new URLSearchParams(body));
      forms.push({ path: req.url.split("?")[0], form });
      const reply = answer(req.url.split("?")[0], form);
      if (reply === "hold") return void held.push(res);
      res.writeHead(reply ? 200 : 404, { "content-type": "text/plain" }).end(reply ?? "");
    });
  });
  if (stub) Object.assign(stub, { forms, held });
  return stub;
}

/** A copy whose online logbooks are the stub and whose TQSL folder is `tqslDir`. */
async function startCopy(t, stub, tqslDir) {
  const { dir, exe } = await installStationCopy(t);
  for (const service of ["qrz", "eqsl", "hrdlog", "clublog"]) {
    await run("sqlite3", [join(dir, "data", "settings.db"), `INSERT INTO settings (key, value) VALUES ('extsvc.base.${service}', '${stub.url}')`]);
  }
  return serveExe(t, exe, await runtimeDir(t), { SSL_CERT_FILE: stub.caFile, TQSLDIR: tqslDir });
}

async function logQSO(k, fields) {
  const id = await result(k, "AddQSO", [{ id: 0, band: "20m", mode: "SSB", qso_date: "2024-07-13T18:40:00Z", ...fields }]);
  assert.equal(typeof id, "number");
  return id;
}

async function openManager(page) {
  await page.getByRole("menubar").getByRole("menuitem", { name: "Tools", exact: true }).click();
  await page.getByRole("menu").getByRole("menuitem", { name: "QSL Manager…" }).click();
  const view = page.locator("[data-view=qslmgr]");
  await view.waitFor();
  return view;
}

const count = (view) => view.locator("[data-qslmgr-count]").textContent();
const gridRows = (view, state = "") => view.locator(`[data-grid='qslmgr.upload'] .ag-row${state} .ag-cell[col-id=callsign]`);

test("the QSL manager finds what waits, uploads it, and searches again after the run", T, async (t) => {
  if (!requirePeer(t, onPath("sqlite3"), "sqlite3")) return;
  const b = await browser(t);
  if (!b) return;
  let holdInserts = true;
  const stub = await servicesStub(t, (path, form) => {
    if (path !== "/api") return null;
    if (form.ACTION === "INSERT") return holdInserts ? "hold" : "RESULT=OK&LOGID=7001";
    if (form.ACTION === "FETCH") return "hold";
    return null;
  });
  if (!stub) return;
  const k = await startCopy(t, stub, await tempDir(t));
  const e = await result(k, "GetExternalServices");
  e.qrz = { ...e.qrz, api_key: QRZ_KEY };
  await result(k, "SaveExternalServices", [e]);
  const lotwR = [];
  for (const call of ["K1AAA", "K1BBB", "K1CCC"]) lotwR.push(await logQSO(k, { callsign: call, lotw_sent: "R", qrzcom_qso_upload_status: "Y" }));
  await logQSO(k, { callsign: "K1DDD", lotw_sent: "N", qrzcom_qso_upload_status: "Y" });
  const toQRZ = [await logQSO(k, { callsign: "DL1AA", lotw_sent: "Y" }), await logQSO(k, { callsign: "DL2BB", lotw_sent: "Y" })];

  const page = await seededPage(b);
  const tap = await tapBridge(page);
  await openFrame(page, k);
  let view = await openManager(page);
  assert.equal(await page.locator("[data-active-tab]").getAttribute("data-active-tab"), "qslmgr");
  assert.equal(await view.locator("select[name=service]").inputValue(), "lotw");
  assert.equal(await view.locator("select[name=sent_status]").inputValue(), "R");
  assert.equal(await view.locator("[data-qslmgr-callsign]").textContent(), "F4TST");
  assert.deepEqual(tap.last("UploadCallsign").args, ["lotw"]);
  assert.equal(await view.getByText('Pick a service + sent status, then "Select required".').count(), 1);

  // LoTW, Requested: the three, all selected.
  await view.locator("[data-qslmgr-search]").click();
  await eventually(async () => (await count(view)) === "3 found · 3 selected", { what: "three found and selected" });
  assert.deepEqual(tap.last("FindQSOsForUploadPage").args, ["lotw", "R", "", 0, 500]);
  await eventually(async () => (await gridRows(view).count()) === 3, { what: "three rows in the grid" });
  assert.deepEqual((await gridRows(view, ".ag-row-selected").allTextContents()).sort(), ["K1AAA", "K1BBB", "K1CCC"]);
  assert.equal(await view.locator("[data-qslmgr-upload]").textContent(), "Upload 3 to LoTW");

  // QRZ: changing the service keeps the list until the search. The log
  // gives new contacts "R", so none has a blank status.
  await view.locator("select[name=service]").selectOption("qrz");
  await eventually(() => tap.last("UploadCallsign")?.args[0] === "qrz", { what: "the QRZ callsign asked" });
  assert.equal(await count(view), "3 found · 3 selected");
  await view.locator("select[name=sent_status]").selectOption({ label: "— blank —" });
  await view.locator("[data-qslmgr-search]").click();
  await eventually(async () => (await count(view)) === "0 found · 0 selected", { what: "none blank" });
  assert.deepEqual(tap.last("FindQSOsForUploadPage").args, ["qrz", "", "", 0, 500]);
  await view.locator("select[name=sent_status]").selectOption("R");
  await view.locator("[data-qslmgr-search]").click();
  await eventually(async () => (await count(view)) === "2 found · 2 selected", { what: "two found and selected" });
  assert.deepEqual(tap.last("FindQSOsForUploadPage").args, ["qrz", "R", "", 0, 500]);
  const upload = view.locator("[data-qslmgr-upload]");
  assert.equal(await upload.textContent(), "Upload 2 to QRZ.com");

  // The run: its button is off while the logbook holds the answers.
  await upload.click();
  await eventually(() => stub.held.length === 1, { timeoutMs: 30_000, what: "the first INSERT held" });
  assert.deepEqual(new Set(tap.last("UploadQSOsManual").args[1]), new Set(toQRZ));
  assert.equal(tap.last("UploadQSOsManual").args[0], "qrz");
  assert.equal(await upload.isDisabled(), true);
  assert.equal(await view.locator("[data-qslmgr-search]").isDisabled(), true);
  holdInserts = false;
  stub.held.splice(0).forEach((res) => res.writeHead(200).end("RESULT=OK&LOGID=7000"));
  const log = view.locator("[data-qslmgr-log]");
  await log.getByText(/^— Done: 2\/2 —$/).waitFor({ timeout: 30_000 });
  const ok = await log.locator("[data-log-line=success]").allTextContents();
  assert.equal(ok.length, 2, `two OK lines: ${await log.textContent()}`);
  assert.ok(ok.every((l) => l.includes("OK")));
  assert.equal(await upload.isDisabled(), false, "the selection stays while the log is shown");
  for (const id of toQRZ) assert.equal((await result(k, "GetQSO", [id])).qrzcom_qso_upload_status, "Y");

  // "Results" hides the log and searches again: the uploaded ones are gone.
  const before = tap.of("FindQSOsForUploadPage").length;
  await view.locator("[data-qslmgr-toggle]").click();
  await eventually(() => tap.of("FindQSOsForUploadPage").length === before + 1, { what: "the search run again" });
  await eventually(async () => (await count(view)) === "0 found · 0 selected", { what: "nothing left to upload" });
  assert.equal(await view.locator("[data-qslmgr-toggle]").textContent(), "Log");
  assert.equal(await upload.isDisabled(), true);

  // Another tab keeps the view as it is; closing the tab while it is shown goes to "recent".
  await page.locator("[data-tab=cluster]").click();
  await page.locator("[data-tab=qslmgr]").click();
  assert.equal(await view.locator("select[name=service]").inputValue(), "qrz");
  await page.getByRole("button", { name: "Close QSL Manager" }).click();
  await eventually(async () => (await page.locator("[data-active-tab]").getAttribute("data-active-tab")) === "recent", { what: "recent active" });
  assert.equal(await page.locator("[data-view=qslmgr]").count(), 0);
  view = await openManager(page);
  assert.equal(await view.locator("select[name=service]").inputValue(), "lotw");
  assert.equal(await view.locator("select[name=sent_status]").inputValue(), "R");
  assert.equal(await view.locator("[data-qslmgr-toggle]").count(), 0);
  assert.ok(lotwR.length === 3);

  // A download the logbook holds: a view opened meanwhile is refused a
  // second one, and says so in its log.
  await view.locator("select[name=service]").selectOption("qrz");
  await view.locator("[data-qslmgr-download]").click();
  await eventually(() => stub.held.length === 1, { timeoutMs: 30_000, what: "the FETCH held" });
  assert.equal(await view.locator("[data-qslmgr-download]").isDisabled(), true);
  await view.locator("[data-qslmgr-log]").getByText(/^(starting|working)…$/).waitFor();
  await page.getByRole("button", { name: "Close QSL Manager" }).click();
  view = await openManager(page);
  await view.locator("[data-qslmgr-download]").click();
  const refused = view.locator("[data-log-line=danger]");
  await refused.waitFor();
  assert.equal(await refused.textContent(), "Error: a confirmation download is already running");
  assert.equal(await view.locator("[data-qslmgr-download]").isDisabled(), false, "the working state ends with the refusal");
  stub.held.splice(0).forEach((res) => res.writeHead(200).end("RESULT=OK&COUNT=0"));
});

// A long list comes a page at a time, its first page alone: the pages,
// cursor to cursor, give every candidate once, all selected, even where
// contacts share one start across a page boundary.
test("the QSL manager lists a long search page by page, every candidate once", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const TOTAL = 1_200;
  const k = await serve(t);
  const field = (name, value) => `<${name}:${Buffer.byteLength(value)}>${value}`;
  let adif = "<ADIF_VER:5>3.1.7<EOH>\n";
  for (let i = 0; i < TOTAL; i++) {
    adif += field("CALL", `W${i}AA`) + field("QSO_DATE", "20240501") + field("TIME_ON", "1000") + field("BAND", "20m");
    adif += field("MODE", "FT8") + field("LOTW_QSL_SENT", "R") + "<EOR>\n";
  }
  const file = join(await tempDir(t), "many.adi");
  await writeFile(file, adif);
  const imported = await result(k, "ImportADIF", [file, "skip", false, false, {}]);
  assert.equal(imported.imported, TOTAL);

  const page = await seededPage(b);
  const tap = await tapBridge(page);
  await openFrame(page, k);
  const view = await openManager(page);
  await view.locator("[data-qslmgr-search]").click();
  await eventually(async () => (await count(view)) === `${TOTAL} found · ${TOTAL} selected`, { what: "every candidate found and selected" });
  const calls = tap.of("FindQSOsForUploadPage").map((c) => c.args);
  assert.equal(calls.length, 2);
  assert.deepEqual(calls[0], ["lotw", "R", "", 0, 500]);
  const [, , afterStart, afterID, limit] = calls[1];
  assert.ok(afterStart !== "" && Number.isInteger(afterID) && afterID > 0, JSON.stringify(calls[1]));
  assert.equal(limit, 10_000);
  assert.equal(await view.locator("[data-qslmgr-upload]").textContent(), `Upload ${TOTAL} to LoTW`);
});

test("the QSL manager's log, report and paper panel", T, async (t) => {
  if (!requirePeer(t, onPath("sqlite3"), "sqlite3")) return;
  const b = await browser(t);
  if (!b) return;
  const stub = await servicesStub(t, () => null);
  if (!stub) return;
  const k = await startCopy(t, stub, await tempDir(t));
  const w1aw = [await logQSO(k, { callsign: "W1AW" }), await logQSO(k, { callsign: "W1AW", qso_date: "2024-07-14T10:00:00Z" })];
  await logQSO(k, { callsign: "W1AX" });

  const page = await seededPage(b);
  const tap = await tapBridge(page);
  await openFrame(page, k);
  const view = await openManager(page);
  await eventually(() => tap.of("GetSlotStats").length >= 1, { what: "the counters read" });

  // Club Log has no download: the core's one line, then the closing line.
  await view.locator("select[name=service]").selectOption("clublog");
  const stats = tap.of("GetSlotStats").length;
  await view.locator("[data-qslmgr-download]").click();
  const log = view.locator("[data-qslmgr-log]");
  await log.getByText("— Done: 0/0 —", { exact: true }).waitFor({ timeout: 30_000 });
  assert.match(await log.textContent(), /isn't available/);
  assert.deepEqual(tap.last("DownloadConfirmations").args, ["clublog", false, "last"]);
  await eventually(() => tap.of("GetSlotStats").length > stats, { what: "the counters read again after the run" });

  // Lines of a run the page did not start: each in its colour, as text.
  const tone = (text) => log.locator("[data-log-line]").filter({ hasText: text }).getAttribute("data-log-line");
  tap.emit("qslmgr:log", "Signing 9 QSO(s) with TQSL…");
  tap.emit("qslmgr:log", "W1AW 20m SSB — OK");
  tap.emit("qslmgr:log", "<b>K1ABC</b> 40m CW — FAILED: lotw: tqsl failed (code 8)");
  tap.emit("qslmgr:done", { uploaded: 3 });
  await log.getByText("— Done: 3/0 —", { exact: true }).waitFor();
  assert.equal(await tone("Signing 9"), "plain");
  assert.equal(await tone("W1AW 20m"), "success");
  assert.equal(await tone("K1ABC"), "danger");
  assert.equal(await log.locator("b").count(), 0);

  // A report switches to confirmations while the log stays shown.
  const item = (call, flags) => ({ callsign: call, qso_date: "2024-07-13T18:40:59Z", band: "20m", mode: "SSB", country: "Somewhere",
    new_dxcc: false, new_band: false, new_mode: false, new_slot: false, ...flags });
  tap.emit("qslmgr:confirmations", [item("W1AW", { new_dxcc: true, new_band: true }), item("<i>DL1AA</i>", { new_slot: true }), item("F5XX", {})]);
  await eventually(async () => (await count(view)) === "3 / 3 confirmation(s)", { what: "the report counted" });
  assert.equal(await log.count(), 1);
  await view.locator("[data-qslmgr-toggle]").click();
  const table = view.locator("[data-qslmgr-report]");
  await table.waitFor();
  const rows = table.locator("tbody tr");
  assert.deepEqual(await rows.nth(0).locator("td").allTextContents(), ["2024-07-13 18:40", "W1AW", "20m", "SSB", "Somewhere", "NEW DXCC"]);
  assert.equal(await rows.nth(1).locator("td").nth(1).textContent(), "<i>DL1AA</i>");
  assert.equal(await rows.nth(1).locator("td").nth(5).textContent(), "NEW SLOT");
  assert.equal(await rows.nth(2).locator("td").nth(5).textContent(), "—");
  const filter = view.locator("select[name=report_filter]");
  assert.deepEqual(await filter.locator("option").allTextContents(), ["All", "New (any)", "New DXCC", "New band", "New mode", "New slot"]);
  await filter.selectOption({ label: "New DXCC" });
  assert.equal(await rows.count(), 1);
  assert.equal(await count(view), "1 / 3 confirmation(s)");
  await filter.selectOption({ label: "New mode" });
  await view.getByText("No confirmations match this filter.").waitFor();
  tap.emit("qslmgr:confirmations", null);
  await view.getByText("No new confirmations.").waitFor();

  // Paper cards: the callsign's contacts, all selected, then the fields applied.
  await view.locator("select[name=service]").selectOption("paper");
  const paper = view.locator("[data-qslmgr-paper]");
  await paper.locator("input[name=paper_callsign]").fill("w1aw");
  assert.equal(await paper.locator("input[name=paper_callsign]").inputValue(), "W1AW");
  await paper.locator("input[name=paper_callsign]").press("Enter");
  await eventually(async () => (await paper.locator("[data-paper-count]").textContent()) === "2 QSO · 2 selected", { what: "two W1AW contacts" });
  assert.deepEqual(tap.last("ListQSO").args, [{ callsign: "W1AW", limit: 1000 }]);
  assert.equal(await paper.locator("select[name=rcvd_status]").inputValue(), "N");
  await paper.locator("select[name=rcvd_status]").selectOption({ label: "Yes" });
  await paper.locator("input[name=rcvd_date]").fill("2024-07-20");
  const lists = tap.of("ListQSO").length;
  await paper.locator("[data-paper-apply]").click();
  await paper.getByText("2 QSO updated.").waitFor();
  const [ids, fields] = tap.last("BulkUpdateQSL").args;
  assert.deepEqual(new Set(ids), new Set(w1aw));
  assert.deepEqual(fields, { sent_status: "", rcvd_status: "Y", sent_date: "", rcvd_date: "20240720", via: "", notes: "", comment: "" });
  await eventually(() => tap.of("ListQSO").length === lists + 1, { what: "the search run again" });
  for (const id of w1aw) {
    const q = await result(k, "GetQSO", [id]);
    assert.equal(q.qsl_rcvd, "Y");
    assert.equal(q.qsl_rcvd_date, "20240720");
  }
});

test("External services: tabs, tests that save first, the LoTW locations, and secrets kept out of the page's storage", T, async (t) => {
  if (!requirePeer(t, onPath("sqlite3"), "sqlite3")) return;
  const b = await browser(t);
  if (!b) return;
  let statusReply = "RESULT=OK&CALLSIGN=W1AW&COUNT=12";
  let holdStatus = false;
  const stub = await servicesStub(t, (path, form) => {
    if (path === "/api" && form.ACTION === "STATUS") return holdStatus ? "hold" : statusReply;
    return null;
  });
  if (!stub) return;
  const tqsl = await tempDir(t);
  const k = await startCopy(t, stub, tqsl);

  const page = await seededPage(b);
  const tap = await tapBridge(page);
  await openFrame(page, k);
  const prefs = await openPreferences(page, "External services");
  const section = prefs.locator("[data-external-services]");
  await section.waitFor();
  const banner = section.locator("[data-profile-banner]");
  await banner.waitFor();
  assert.match(await banner.textContent(), /^Saved for profile .+ \(F4TST\) — switch profiles to edit another identity\.$/);
  assert.deepEqual(await section.locator("[data-ext-tab]").allTextContents(), ["QRZ.COM", "CLUB LOG", "HRDLOG.NET", "EQSL", "LOTW", "CLOUDLOG", "POTA"]);

  // QRZ: the test needs a key, saves the section, then tests what was saved.
  const qrz = section.locator("[data-ext-panel=qrz]");
  const test = qrz.locator("[data-test-connection=qrz]");
  assert.equal(await test.isDisabled(), true);
  const key = qrz.locator("input[name=qrz_api_key]");
  assert.equal(await key.getAttribute("type"), "password");
  await key.fill(QRZ_KEY);
  holdStatus = true;
  await test.click();
  await eventually(() => stub.held.length === 1, { timeoutMs: 30_000, what: "the STATUS request held" });
  assert.equal(await test.textContent(), "Testing…");
  assert.equal(await test.isDisabled(), true);
  const saved = tap.calls.findIndex((c) => c.op === "SaveExternalServices");
  const tested = tap.calls.findIndex((c) => c.op === "TestQRZUpload");
  assert.ok(saved >= 0 && saved < tested, "saved before the test");
  assert.equal(stub.forms.at(-1).form.KEY, QRZ_KEY);
  holdStatus = false;
  stub.held.splice(0).forEach((res) => res.writeHead(200).end(statusReply));
  const resultText = qrz.locator("[data-test-result]");
  await resultText.getByText("Connected — W1AW logbook, 12 QSOs").waitFor({ timeout: 30_000 });
  assert.equal(await resultText.getAttribute("data-test-result"), "ok");
  statusReply = "RESULT=AUTH";
  await test.click();
  await resultText.getByText("qrz: invalid API key").waitFor({ timeout: 30_000 });
  assert.equal(await resultText.getAttribute("data-test-result"), "error");
  // Saved, and never sent back: the page only learns that a key is stored.
  const afterTest = (await result(k, "GetExternalServices")).qrz;
  assert.equal(afterTest.api_key, "");
  assert.equal(afterTest.api_key_set, true);
  assert.equal(stub.forms.at(-1).form.KEY, QRZ_KEY);
  // A save that fails is told, and nothing is tested.
  tap.refuse("SaveExternalServices", "settings: disk full");
  const testsBefore = tap.of("TestQRZUpload").length;
  await test.click();
  await resultText.getByText("settings: disk full", { exact: true }).waitFor();
  assert.equal(await resultText.getAttribute("data-test-result"), "error");
  assert.equal(tap.of("TestQRZUpload").length, testsBefore);
  tap.refuse("SaveExternalServices", null);
  assert.deepEqual(await qrz.locator("select[name=qrz_upload_mode] option").allTextContents(), ["Immediate", "Delayed (1–2 min, lets you fix mistakes)", "On app close (batch)"]);

  // Cloudlog offers no batch at close.
  await section.locator("[data-ext-tab=cloudlog]").click();
  assert.deepEqual(await section.locator("select[name=cloudlog_upload_mode] option").allTextContents(), ["Immediate", "Delayed (1–2 min, lets you fix mistakes)"]);

  // LoTW: no station data yet, then TQSL's own locations after a reload; a broken file is told in red.
  await section.locator("[data-ext-tab=lotw]").click();
  const lotw = section.locator("[data-ext-panel=lotw]");
  const locations = lotw.locator("select[name=lotw_station_location] option");
  assert.deepEqual(await locations.allTextContents(), ["No TQSL locations found"]);
  assert.equal(await locations.first().isDisabled(), true);
  assert.equal(await lotw.locator("input[name=lotw_tqsl_path]").getAttribute("placeholder"), "/usr/bin/tqsl");
  // The long hints do not push the fields out of the dialog.
  const panelBox = await section.boundingBox();
  for (const name of ["lotw_username", "lotw_tqsl_path", "lotw_key_password"]) {
    const box = await lotw.locator(`input[name=${name}]`).boundingBox();
    assert.ok(box.x + box.width <= panelBox.x + panelBox.width && box.width > 100, `${name} lies inside the section`);
  }
  await writeFile(join(tqsl, "station_data"), `<StationDataFile>
  <StationData name="Home"><CALL>F4TST</CALL><GRIDSQUARE>JN18eu</GRIDSQUARE><DXCC>227</DXCC></StationData>
  <StationData name="&lt;b&gt;Portable&lt;/b&gt;"><CALL>F4TST/P</CALL></StationData>
</StationDataFile>`);
  await lotw.getByRole("button", { name: "Reload locations from TQSL" }).click();
  await eventually(async () => (await locations.count()) === 3, { what: "the locations read" });
  assert.deepEqual(await locations.allTextContents(), ["— pick a TQSL location —", "Home", "<b>Portable</b>"]);
  await lotw.locator("select[name=lotw_station_location]").selectOption("Home");
  const tqslProgram = join(tqsl, "tqsl");
  await writeFile(tqslProgram, "");
  await lotw.locator("input[name=lotw_tqsl_path]").fill(tqslProgram);
  await lotw.locator("input[name=lotw_flag_N]").uncheck();
  await lotw.locator("input[name=lotw_auto_upload]").check();
  await lotw.locator("[data-test-connection=lotw]").click();
  await lotw.locator("[data-test-result=ok]").getByText('Ready — TQSL found, location "Home" (F4TST)').waitFor({ timeout: 30_000 });
  const stored = (await result(k, "GetExternalServices")).lotw;
  assert.deepEqual(stored.upload_flags, ["R"]);
  assert.equal(stored.auto_upload, true);
  assert.equal(stored.upload_mode, "on_close");
  assert.equal(stored.station_location, "Home");
  await lotw.locator("[data-reflist=lotw]").waitFor();
  await writeFile(join(tqsl, "station_data"), "<StationDataFile><StationData name=\"Home\">");
  await lotw.getByRole("button", { name: "Reload locations from TQSL" }).click();
  await lotw.locator("[data-test-result=error]").getByText(/^parse station_data: /).waitFor();

  // POTA: the token field and its own button.
  await section.locator("[data-ext-tab=pota]").click();
  await section.locator("[data-pota-token-section] input[name=pota_token]").waitFor();

  const storage = JSON.stringify(await localStorageOf(page));
  assert.ok(!storage.includes(QRZ_KEY), "the key stands nowhere in the page's storage");
  assert.ok(!k.stderr.includes(QRZ_KEY) && !k.stdout.includes(QRZ_KEY), "the key stands in no log line");
});

test("External services reads the record again when another profile becomes active", T, async (t) => {
  if (!requirePeer(t, onPath("sqlite3"), "sqlite3")) return;
  const b = await browser(t);
  if (!b) return;
  const stub = await servicesStub(t, () => null);
  if (!stub) return;
  const tqsl = await tempDir(t);
  await mkdir(tqsl, { recursive: true });
  const k = await startCopy(t, stub, tqsl);
  const e = await result(k, "GetExternalServices");
  e.clublog = { ...e.clublog, email: "first@example.org" };
  await result(k, "SaveExternalServices", [e]);
  const other = await result(k, "SaveProfile", [{ id: 0, name: "Portable", callsign: "F4TST/P" }]);

  const page = await seededPage(b);
  await openFrame(page, k);
  const prefs = await openPreferences(page, "External services");
  const section = prefs.locator("[data-external-services]");
  await section.locator("[data-ext-tab=clublog]").click();
  const email = section.locator("input[name=clublog_email]");
  assert.equal(await email.inputValue(), "first@example.org");
  await email.fill("unsaved@example.org");

  await result(k, "ActivateProfile", [other.id]);
  await eventually(async () => (await email.inputValue()) === "", { timeoutMs: 30_000, what: "the other profile's record shown" });
  await eventually(async () => /\(F4TST\/P\)/.test(await section.locator("[data-profile-banner]").textContent()), { what: "the banner names it" });
  await prefs.getByRole("button", { name: "Save and close", exact: true }).click();
  await prefs.waitFor({ state: "detached" });
  assert.equal((await result(k, "GetExternalServices")).clublog.email, "");
});
