// Files in the browser shell: a file the core asks for is chosen in the
// browser's own picker and sent to the core; a file the core saves reaches
// the browser as a download. Import, the three ADIF exports, Cabrillo, and an
// award bundle exported and imported, all through the real page.
import assert from "node:assert/strict";
import { readdir, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";

import { api, browser, chooseFile, clean, downloadOf, openFrame, result, seededPage, serve, tempDir } from "./lib.mjs";

const T = { timeout: 180_000 };

const field = (name, value) => `<${name}:${Buffer.byteLength(value)}>${value}`;
const rec = (call, time) =>
  field("CALL", call) + field("QSO_DATE", "20241123") + field("TIME_ON", time) + field("BAND", "20m") + field("MODE", "CW") +
  field("CONTEST_ID", "CQ-WW-CW") + field("STX", "1") + "<EOR>\n";

async function menu(page, top, entry) {
  await page.getByRole("menubar").getByRole("menuitem", { name: top, exact: true }).click();
  await page.getByRole("menu").getByRole("menuitem", { name: entry }).click();
}

// Every file under a folder, below its own folder.
async function filesUnder(dir) {
  const out = [];
  for (const e of await readdir(dir, { withFileTypes: true, recursive: true })) {
    if (e.isFile()) out.push(e.name);
  }
  return out.sort();
}

test("files are chosen in the browser and saved files come back as downloads", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const transfers = await tempDir(t, "karvex-e2e-tmp-");
  const k = await serve(t, { env: { TMPDIR: transfers } });
  const dir = await tempDir(t);
  const log = join(dir, "Contest log.adi");
  await writeFile(log, "<EOH>\n" + rec("QX1AA", "0700") + rec("QX2BB", "0720") + rec("QX3CC", "0740"));

  const page = await seededPage(b, { "karvex.activeTab": "recent" });
  await openFrame(page, k);

  // Import: the picker's file arrives at the core under its own name.
  await chooseFile(page, log, () => page.keyboard.press("Control+o"));
  const dialog = page.getByRole("dialog", { name: "Import ADIF" });
  await dialog.getByText(/^Contest log\.adi$/).waitFor();  // the name chosen, not the transfer folder
  await dialog.getByRole("button", { name: "Import" }).click();
  await dialog.getByTestId("adif-result").getByText("imported 3").waitFor();
  await dialog.getByRole("button", { name: "Close" }).last().click();
  assert.equal((await api(k, "CountQSO")).json?.result, 3);

  // The three ADIF exports.
  const adifName = /^Karvex_\d{8}_\d{6}\.adi$/;
  const standard = await downloadOf(page, async () => {
    await menu(page, "File", "Export ADIF…");
    await page.getByRole("dialog", { name: "Export ADIF" }).getByRole("button", { name: "Standard ADIF fields" }).click();
  });
  assert.match(standard.name, adifName);
  assert.match(standard.text, /<CALL:5>QX2BB/);
  assert.match(standard.text, /<BAND:3>20m/);

  const full = await downloadOf(page, async () => {
    await menu(page, "File", "Export ADIF…");
    await page.getByRole("dialog", { name: "Export ADIF" }).getByRole("button", { name: "All fields" }).click();
  });
  assert.match(full.name, adifName);
  assert.equal((full.text.match(/<EOR>/gi) ?? []).length, 3);

  const chosen = await downloadOf(page, async () => {
    await menu(page, "File", "Export ADIF…");
    await page.getByRole("dialog", { name: "Export ADIF" }).getByRole("button", { name: "Choose fields…" }).click();
    const picker = page.getByRole("dialog", { name: "Choose ADIF fields" });
    await picker.getByRole("checkbox", { name: "CALL", exact: true }).waitFor();
    await picker.getByRole("button", { name: "None" }).click();
    await picker.getByRole("checkbox", { name: "CALL", exact: true }).check();
    await picker.getByRole("button", { name: "Export (1)" }).click();
  });
  assert.match(chosen.text, /<CALL:5>QX3CC/);
  assert.doesNotMatch(chosen.text.split(/<EOH>/i)[1], /<BAND:/);

  // Cabrillo.
  const cabrillo = await downloadOf(page, () => menu(page, "File", "Export Cabrillo…"));
  assert.match(cabrillo.name, /\.log$/);
  assert.match(cabrillo.text, /^START-OF-LOG:/);
  assert.match(cabrillo.text, /QX1AA/);

  // An award bundle out, and one back in.
  await page.getByRole("tab", { name: "Awards", exact: true }).click();
  await page.getByRole("button", { name: "Edit definitions…" }).click();
  const editor = page.getByRole("dialog", { name: "Award definitions" });
  await editor.waitFor();
  const bundle = await downloadOf(page, () => editor.getByRole("button", { name: "Export…" }).last().click());
  assert.match(bundle.name, /^Karvex_awards_\d{8}_\d{6}\.json$/);
  const exported = JSON.parse(bundle.text);
  assert.ok(exported.awards.some((a) => a.def.code === "WAS"));

  const incoming = join(dir, "friend.json");
  await writeFile(
    incoming,
    JSON.stringify({
      version: 1,
      exported_at: "2025-06-01T14:03:22Z",
      awards: [{ def: { code: "FRIEND", name: "From a friend", valid: true, type: "QSOFIELDS", field: "qth" }, references: null }],
    }),
  );
  await chooseFile(page, incoming, () => editor.getByRole("button", { name: "Import…" }).click());
  await editor.getByText("Imported 1 awards and 0 references.").waitFor();
  assert.ok((await result(k, "GetAwardDefs")).some((d) => d.code === "FRIEND"));

  // What was fetched is gone from the core's side; only the sent copies wait
  // for the end of the run.
  assert.deepEqual(await filesUnder(transfers), ["Contest log.adi", "friend.json"]);
  clean(page);
  await page.close();
  await k.stop();
  assert.deepEqual(await filesUnder(transfers), []);
});

test("a file asked for without a fresh gesture is chosen from the page's dialog, or cancelled there", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const transfers = await tempDir(t, "karvex-e2e-tmp-");
  const k = await serve(t, { env: { TMPDIR: transfers } });
  const dir = await tempDir(t);
  const log = join(dir, "late.adi");
  await writeFile(log, "<EOH>\n" + rec("QX1AA", "0700"));
  const page = await seededPage(b, { "karvex.activeTab": "recent" });
  await openFrame(page, k);

  // Asked by the core with no click behind it: the browser would refuse to
  // open its picker, so the page's dialog offers the button that does.
  const asked = api(k, "OpenADIFFile");
  const choice = page.getByRole("dialog", { name: "Choose a file" });
  const chooser = page.waitForEvent("filechooser");
  await choice.getByRole("button", { name: "Choose a file…" }).click();
  await (await chooser).setFiles(log);
  assert.match((await asked).json?.result ?? "", /\/late\.adi$/);
  await choice.waitFor({ state: "detached" });

  const cancelled = api(k, "OpenADIFFile");
  await choice.getByRole("button", { name: "Cancel" }).click();
  assert.deepEqual((await cancelled).json, { result: "" });
  clean(page);
  await page.close();

  // Killed, the program leaves the sent copy behind; its next start removes it.
  k.proc.kill("SIGKILL");
  await k.exited;
  assert.deepEqual(await filesUnder(transfers), ["late.adi"]);
  await serve(t, { env: { TMPDIR: transfers } });
  assert.deepEqual(await filesUnder(transfers), []);
});

