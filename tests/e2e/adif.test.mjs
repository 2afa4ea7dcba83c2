// ADIF files and contacts from other programs, from the page of the real
// program: the import dialog with its progress and counts, the export
// choices, the field picker, the "ADIF monitor" section, and the page's side
// of the UDP events. The file to import is chosen in the browser's picker;
// the exports' file dialog is answered through the bridge tap, so that the
// core writes where the test reads.
import assert from "node:assert/strict";
import { readFile, stat, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";

import { api, browser, chooseFile, clean, eventually, openFrame, seededPage, serve, serveExe, tapBridge, tempDir } from "./lib.mjs";

const T = { timeout: 120_000 };

const field = (name, value) => `<${name}:${Buffer.byteLength(value)}>${value}`;
const rec = (call, time = "1000", extra = "") =>
  field("CALL", call) + field("QSO_DATE", "20240501") + field("TIME_ON", time) + field("BAND", "20m") + field("MODE", "FT8") + extra + "<EOR>\n";

async function count(k) {
  const { json } = await api(k, "CountQSO");
  return json?.result;
}

async function fileMenu(page, entry) {
  await page.getByRole("menubar").getByRole("menuitem", { name: "File", exact: true }).click();
  await page.getByRole("menu").getByRole("menuitem", { name: entry }).click();
}

test("an ADIF file is imported with progress and counts, then exported three ways", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const dir = await tempDir(t);
  const input = join(dir, "in.adi");
  let text = "<EOH>\n";
  for (let i = 0; i < 450; i++) text += rec(`Q${i}AB`, "1000", field("STATE", "CA"));
  text += rec("Q0AB") + field("BAND", "20m") + "<EOR>\n";
  await writeFile(input, text);
  const out = join(dir, "out.adi");

  const page = await seededPage(b, { "karvex.activeTab": "recent" });
  const tap = await tapBridge(page, { answer: { SaveADIFFile: out } });
  await openFrame(page, k);

  // Ctrl+O opens the same dialog as the File menu.
  await chooseFile(page, input, () => page.keyboard.press("Control+o"));
  const dialog = page.getByRole("dialog", { name: "Import ADIF" });
  await dialog.getByText("A duplicate is a QSO with the same callsign, UTC minute, band and mode").waitFor();
  assert.equal(await dialog.getByLabel("Skip duplicates").isChecked(), true);
  await dialog.getByRole("button", { name: "Add field move" }).click();
  await dialog.getByLabel("Source field").fill("state");
  await dialog.getByLabel("Target field").fill("iota");
  await dialog.getByRole("button", { name: "Import" }).click();
  await dialog.getByTestId("adif-result").getByText("imported 450").waitFor();
  await dialog.getByTestId("adif-result").getByText("duplicates 1").waitFor();
  const [, mode, fix, defaults, moves] = tap.last("ImportADIF").args;
  assert.deepEqual([mode, fix, defaults, moves], ["skip", true, false, { STATE: "IOTA" }]);
  await dialog.getByRole("button", { name: "Show details" }).click();
  await dialog.getByText("Q0AB · 2024-05-01 10:00 · 20m · FT8").waitFor();
  await dialog.getByText("record 452: missing required fields (call/band/mode/date)").waitFor();
  await dialog.getByRole("button", { name: "Close" }).last().click();
  assert.equal(await count(k), 450);
  // The Recent QSOs tab keeps the outcome above the log until dismissed.
  const banner = page.locator("[data-import-banner]");
  await banner.getByText(/: 452 read · 450 imported · 0 updated · 1 duplicates · 1 skipped$/).waitFor();
  await banner.getByRole("button", { name: "Dismiss" }).click();
  await banner.waitFor({ state: "detached" });

  // Standard fields.
  await fileMenu(page, "Export ADIF…");
  await page.getByRole("dialog", { name: "Export ADIF" }).getByRole("button", { name: "Standard ADIF fields" }).click();
  await page.getByText(`ADIF exported (standard): 450 QSOs → ${out}`, { exact: false }).waitFor();
  assert.match(await readFile(out, "utf8"), /<IOTA:2>CA /);

  // Chosen fields: nothing chosen cannot be exported; the choice is kept.
  await fileMenu(page, "Export ADIF…");
  await page.getByRole("dialog", { name: "Export ADIF" }).getByRole("button", { name: "Choose fields…" }).click();
  const picker = page.getByRole("dialog", { name: "Choose ADIF fields" });
  // The picker opens with the defaults once the catalogue has arrived.
  await picker.getByRole("checkbox", { name: "CALL", exact: true }).waitFor();
  await picker.getByRole("button", { name: "None" }).click();
  const none = picker.getByRole("button", { name: "Export (0)" });
  await none.waitFor();
  assert.equal(await none.isDisabled(), true);
  await picker.getByRole("checkbox", { name: "CALL", exact: true }).check();
  await picker.getByRole("checkbox", { name: "QSO_DATE", exact: true }).check();
  await picker.getByRole("button", { name: "Export (2)" }).click();
  await page.getByText(`ADIF exported (2 fields): 450 QSOs → ${out}`, { exact: false }).waitFor();
  const body = (await readFile(out, "utf8")).split("<EOH>")[1];
  assert.doesNotMatch(body, /<BAND:/);
  assert.equal(await page.evaluate(() => localStorage.getItem("karvex.exportFields")), JSON.stringify(["CALL", "QSO_DATE"]));

  clean(page);
});

test("contacts and calls from other programs reach the log and the entry strip", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const page = await seededPage(b, { "karvex.activeTab": "recent" });
  const tap = await tapBridge(page);
  await openFrame(page, k);

  tap.emit("udp:logged_qso", { config_id: 1, service: "wsjt", source: "127.0.0.1:2237", adif: `  ${rec("Q1ABC")}  ` });
  await eventually(async () => (await count(k)) === 1, { what: "the contact logged" });
  tap.emit("udp:logged_qso", { config_id: 1, service: "wsjt", source: "127.0.0.1:2237", adif: rec("Q1ABC", "1001") });
  await page.getByText("UDP QSO already logged — skipped").waitFor();
  tap.emit("udp:logged_qso", { config_id: 1, service: "wsjt", source: "x", adif: "<b>not adif</b>" });
  await page.getByText("UDP auto-log: no valid QSO record in payload").waitFor();
  assert.equal(await page.locator("b", { hasText: "not adif" }).count(), 0);

  const callField = page.locator("[data-entry-strip] input[name=callsign]");
  tap.emit("udp:dx_call", { call: "Q2DX", grid: "", mode: "FT8", freq_hz: 14074000, service: "wsjt", source: "x" });
  await eventually(async () => (await callField.inputValue()) === "Q2DX", { what: "the wsjt call" });
  tap.emit("udp:dx_call", { call: "Q3DX", grid: "", mode: "FT8", freq_hz: 14074000, service: "wsjt", source: "x" });
  await eventually(async () => (await callField.inputValue()) === "Q3DX", { what: "the next wsjt call" });
  // A call the operator typed stays against wsjt, not against other programs.
  await callField.fill("Q9OP");
  tap.emit("udp:dx_call", { call: "Q4DX", grid: "", mode: "FT8", freq_hz: 14074000, service: "wsjt", source: "x" });
  tap.emit("udp:remote_call", "Q5RC");
  await eventually(async () => (await callField.inputValue()) === "Q5RC", { what: "the remote call" });
  tap.emit("udp:clear_call", { service: "wsjt", source: "x" });
  await eventually(async () => (await callField.inputValue()) === "", { what: "the cleared strip" });
  clean(page);
});

test("the ADIF monitor section lists, switches and removes watched files", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const dir = await tempDir(t);
  const watched = join(dir, "wsjtx_log.adi");
  await writeFile(watched, rec("Q1OLD"));
  const page = await seededPage(b, { "karvex.activeTab": "recent" });
  await tapBridge(page, { answer: { PickADIFMonitorFile: watched } });
  await openFrame(page, k);
  await page.getByRole("menubar").getByRole("menuitem", { name: "Edit", exact: true }).click();
  await page.getByRole("menu").getByRole("menuitem", { name: "Preferences…" }).click();
  const prefs = page.getByRole("dialog", { name: "Preferences" });
  await prefs.locator("[data-section=adifmon]").click();
  const section = prefs.getByTestId("adifmon-section");
  await section.getByLabel("Monitor ADIF files").check();
  await section.getByRole("button", { name: "Add ADIF file…" }).click();
  await section.getByText(watched).waitFor();
  await section.getByRole("button", { name: "Add ADIF file…" }).click();
  // A new file starts at its end: not read yet (-1), or already passed by
  // the monitor, which sets its offset to the file's length then.
  const end = (await stat(watched)).size;
  await eventually(async () => {
    const { json } = await api(k, "GetADIFMonitor");
    const c = json?.result;
    return c?.enabled === true && c.files.length === 1 && c.files[0].path === watched && [-1, end].includes(c.files[0].offset);
  }, { what: "the stored monitor settings" });
  await section.getByLabel("Watch this file").uncheck();
  await eventually(async () => (await api(k, "GetADIFMonitor")).json?.result?.files?.[0]?.enabled === false, {
    what: "the file switched off",
  });
  await section.getByRole("button", { name: "Remove" }).click();
  await eventually(async () => (await api(k, "GetADIFMonitor")).json?.result?.files?.length === 0, { what: "the file removed" });
  clean(page);
});

// The import commits its records a batch at a time. The program killed in the
// middle of a large import keeps every batch it committed whole and nothing
// of the one it was writing; the same file imported again adds exactly the
// records that were not stored.
test("an import killed with SIGKILL keeps whole batches, and importing the file again adds exactly the rest", { timeout: 900_000 }, async (t) => {
  const BATCH = 10_000; // the importer's default batch
  const TOTAL = 100_000;
  const k = await serve(t);
  const dir = await tempDir(t);
  const input = join(dir, "big.adi");
  const parts = ["<ADIF_VER:5>3.1.7<EOH>\n"];
  for (let i = 0; i < TOTAL; i++) {
    const call = `Q${i % 10}X${Math.floor(i / 10)}`;
    parts.push(rec(call, "1000", field("NAME", `Op ${i}`) + field("COMMENT", `record ${i}`) + field("STATE", "CA")));
  }
  await writeFile(input, parts.join(""));

  const longCall = (kk, op, args) => api(kk, op, args, {}, { timeoutMs: 600_000 });
  const killed = longCall(k, "ImportADIF", [input, "skip", false, false, {}]).catch((e) => ({ lost: e.code ?? e.message }));
  // Killed once a batch is stored, while the next is being written.
  await eventually(async () => (await count(k)) >= BATCH, { timeoutMs: 600_000, what: "a first batch stored" });
  k.proc.kill("SIGKILL");
  assert.deepEqual(await k.exited, { code: null, signal: "SIGKILL" });
  assert.ok((await killed).lost, "the killed import gave no answer");

  const again = await serveExe(t, k.exe, k.runtime);
  const stored = await count(again);
  assert.ok(stored >= BATCH && stored < TOTAL, `stored ${stored}: the kill did not fall inside the import`);
  assert.equal(stored % BATCH, 0, `stored ${stored}: a batch was stored in part`);
  // The stored contacts are the file's first records, each with every field.
  const filtered = async (conditions) => (await api(again, "CountQSOFiltered", [{ conditions }])).json?.result;
  const whole = [
    { field: "name", op: "startswith", value: "Op " },
    { field: "comment", op: "startswith", value: "record " },
    { field: "state", op: "eq", value: "CA" },
  ];
  assert.equal(await filtered(whole), stored);
  assert.equal(await filtered([{ field: "comment", op: "eq", value: `record ${stored - 1}` }]), 1);
  assert.equal(await filtered([{ field: "comment", op: "eq", value: `record ${stored}` }]), 0);

  const { json } = await longCall(again, "ImportADIF", [input, "skip", false, false, {}]);
  assert.ok(json && !("error" in json), JSON.stringify(json));
  assert.equal(json.result.total, TOTAL);
  assert.equal(json.result.imported, TOTAL - stored);
  assert.equal(json.result.duplicates, stored);
  assert.equal(await count(again), TOTAL);
  assert.equal(await filtered(whole), TOTAL);
});
