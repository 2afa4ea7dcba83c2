// The award reference lists on the real page: the Tools entry that
// downloads the four online lists, and the first-run dialog's button. The
// publishers are never reached: the first list is asked of a local peer that
// never answers (to see the download running), the others of a closed port.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { join } from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";

import { browser, eventually, installStationCopy, onPath, openFrame, requirePeer, result, runtimeDir, quiet, seededPage, serve, serveExe, silentPeer, tapBridge } from "./lib.mjs";

const run = promisify(execFile);
const T = { timeout: 120_000 };

test("Tools: download reference lists runs, then tells the first failure on the status line", T, async (t) => {
  if (!requirePeer(t, onPath("sqlite3"), "sqlite3")) return;
  const b = await browser(t);
  if (!b) return;
  const peer = await silentPeer(t);
  const { dir, exe } = await installStationCopy(t);
  await run("sqlite3", [
    join(dir, "data", "settings.db"),
    `INSERT INTO settings (key, value) VALUES ('awards.refs.source.IOTA', 'https://127.0.0.1:${peer.port}')`,
  ]);
  const k = await serveExe(t, exe, await runtimeDir(t));

  const page = await seededPage(b);
  await openFrame(page, k);
  const tools = page.getByRole("menubar").getByRole("menuitem", { name: "Tools", exact: true });
  await tools.click();
  await page.getByRole("menu").getByRole("menuitem", { name: "Download reference lists (IOTA/POTA/WWFF/SOTA)" }).click();

  await eventually(() => peer.connections() > 0, { what: "the IOTA download reaches its peer" });
  await tools.click();
  const running = page.getByRole("menu").getByRole("menuitem", { name: "Downloading reference lists…" });
  await running.waitFor();
  assert.equal(await running.getAttribute("aria-disabled"), "true");
  await page.keyboard.press("Escape");

  peer.release();
  const status = page.getByRole("status");
  await eventually(async () => (await status.textContent())?.startsWith("Reference download failed: IOTA: download https://127.0.0.1:"), {
    what: "the failure on the status line",
    timeoutMs: 40_000,
  });

  await tools.click();
  await page.getByRole("menu").getByRole("menuitem", { name: "Download reference lists (IOTA/POTA/WWFF/SOTA)" }).waitFor();
  await page.keyboard.press("Escape");
});

test("first start: the welcome dialog's button downloads the lists and shows the outcome", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t, { station: false });
  const page = await seededPage(b);
  await openFrame(page, k);

  const dialog = page.getByRole("dialog", { name: "Welcome to Karvex" });
  await dialog.waitFor();
  await dialog.getByRole("button", { name: "Download award reference lists (IOTA/POTA/WWFF/SOTA)" }).click();
  const outcome = dialog.locator("[data-first-run-refs-result]");
  await outcome.waitFor({ timeout: 40_000 });
  assert.match(await outcome.textContent(), /^Reference download failed: IOTA: download https:\/\/127\.0\.0\.1:1\//);
  assert.ok(await dialog.isVisible(), "the dialog stays for the station");
});

test("the references editor of the award picked in the Awards tab", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const page = await seededPage(b, { "karvex.activeTab": "awards" });
  // The page's timers run on a clock the test can move on: the typing pause
  // of a search that should not come is passed at once.
  await page.clock.install();
  const tap = await tapBridge(page);
  await openFrame(page, k);
  const picker = page.locator("[data-award-picker]");
  await picker.waitFor();
  await picker.selectOption("WAS");
  await page.locator("[data-awards-page='refs']").click();
  const editor = page.locator("[data-references-editor='WAS']");
  const rows = editor.locator("[data-ref-row]");
  const stored = async () => (await result(k, "ListAwardReferences", ["WAS"])).map((r) => `${r.code}=${r.name}`);
  await eventually(async () => (await rows.count()) === 50, { what: "the 50 states listed whole" });

  // Pasted rows replace the list; a name that looks like markup stays text.
  await editor.getByText("Paste a list").click();
  await editor.locator("[data-refs-paste]").fill("ref;name\nk-0001;<b>Park</b> & One\nK-0002;Two");
  await editor.locator("[data-refs-import]").click();
  await eventually(async () => (await rows.count()) === 2, { what: "the pasted rows listed" });
  assert.equal(await editor.locator("[data-refs-message]").textContent(), "2 references stored");
  assert.equal(await editor.locator("[data-ref-row='K-0001'] input[aria-label='Name']").inputValue(), "<b>Park</b> & One");
  assert.equal(await editor.locator("b").count(), 0);
  assert.deepEqual(await stored(), ["K-0001=<b>Park</b> & One", "K-0002=Two"]);

  // A new row: the code upper-cased, the rest empty.
  await editor.locator("[data-refs-new-code]").fill(" k-0003 ");
  await editor.locator("[data-refs-add]").click();
  await editor.locator("[data-ref-row='K-0003']").waitFor();
  // A row edited, another deleted.
  const second = editor.locator("[data-ref-row='K-0002']");
  await second.locator("input[aria-label='Name']").fill("Second");
  await second.locator("[data-ref-save]").click();
  await editor.locator("[data-ref-row='K-0001'] [data-ref-delete]").click();
  await editor.locator("[data-ref-row='K-0001']").waitFor({ state: "detached" });
  assert.deepEqual(await stored(), ["K-0002=Second", "K-0003="]);
  // Listed in the natural order of their codes, as the award table shows them.
  for (const code of ["k-10", "k-9"]) {
    // The field is emptied once the previous add has been stored; a code
    // typed before that would be wiped.
    await eventually(async () => (await editor.locator("[data-refs-new-code]").inputValue()) === "", { what: "the new-code field emptied" });
    await editor.locator("[data-refs-new-code]").fill(code);
    await editor.locator("[data-refs-add]").click();
    await editor.locator(`[data-ref-row='${code.toUpperCase()}']`).waitFor();
  }
  const listed = await rows.evaluateAll((els) => els.map((e) => e.getAttribute("data-ref-row")));
  assert.deepEqual(listed, ["K-0002", "K-0003", "K-9", "K-10"]);

  // The built-in list, then a preset.
  await editor.locator("[data-refs-builtin]").click();
  await eventually(async () => (await rows.count()) === 50, { what: "the built-in list back" });
  const provinces = (await result(k, "GetAwardPresets")).find((p) => p.key === "ca_provinces").refs.length;
  await editor.locator("[data-refs-preset]").selectOption("ca_provinces");
  await editor.locator("[data-refs-apply-preset]").click();
  await eventually(async () => (await rows.count()) === provinces, { what: "the preset's rows" });

  // Above 1,000 rows nothing is listed until two characters are typed.
  await picker.selectOption("USA-CA");
  const big = page.locator("[data-references-editor='USA-CA']");
  const search = big.locator("[data-refs-search]");
  await search.waitFor();
  assert.equal(await big.locator("[data-ref-row]").count(), 0);
  await search.fill("n");
  const searches = tap.of("SearchAwardReferences").length;
  await page.clock.runFor(5_000);
  await quiet(page, tap);
  assert.equal(tap.of("SearchAwardReferences").length, searches, "one character searches nothing");
  assert.equal(await big.locator("[data-ref-row]").count(), 0);
  await search.fill("nm/do");
  await eventually(async () => (await big.locator("[data-ref-row]").count()) > 0, { what: "the search's rows" });
  for (const code of await big.locator("[data-ref-row]").evaluateAll((els) => els.map((e) => e.getAttribute("data-ref-row")))) {
    assert.match(code, /^NM\/DO/);
  }
});
