// The Awards tab against the real program: contacts logged from the entry
// strip (their state filled from the US county table) show in the WAS table,
// a cell lists its contacts with their QTH as text, the contacts without a
// state are listed apart, the statistics show their twelve rows over the
// 29 award bands, and an award whose reference list is empty says so.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { join } from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";

import { artifactPath, browser, clean, eventually, onPath, openFrame, requirePeer, seededPage, serve } from "./lib.mjs";

const T = { timeout: 120_000 };
const run = promisify(execFile);

async function logFromStrip(page, { call, qth = "" }) {
  const strip = page.locator("[data-entry-strip]");
  await strip.locator("input[name=callsign]").fill(call);
  await strip.locator("input[name=freq]").fill("14.074");
  await strip.locator("input[name=country]").fill("United States");
  await strip.locator("input[name=qth]").fill(qth);
  await strip.getByRole("button", { name: "Log QSO" }).click();
  await page.waitForFunction(() => document.querySelector("[data-entry-strip] input[name=callsign]")?.value === "");
}

test("contacts logged from the entry strip fill the WAS table, its cells and the statistics", T, async (t) => {
  if (!requirePeer(t, onPath("sqlite3"), "sqlite3")) return;
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  await run("sqlite3", [
    join(k.dir, "data", "uls.db"),
    "INSERT INTO uls_callsign VALUES ('W1AW','MA','Middlesex','FN42ki'), ('K6XYZ','CA','Los Angeles','DM04ab');",
  ]);

  const page = await seededPage(b, { "karvex.activeTab": "recent" });
  await openFrame(page, k);
  await logFromStrip(page, { call: "W1AW", qth: "Newington <b>CT</b>" });
  await logFromStrip(page, { call: "K6XYZ" });
  await logFromStrip(page, { call: "N0STATE" }); // no county entry: no state

  await page.locator("[data-tab=awards]").click();
  const view = page.locator("[data-awards-view]");
  const picker = view.locator("[data-award-picker]");
  await picker.locator("option").first().waitFor({ state: "attached" });
  const codes = await picker.locator("option").evaluateAll((os) => os.map((o) => o.value));
  assert.deepEqual(codes, [...codes].sort(), "the awards are sorted by code");
  await picker.selectOption("WAS");

  const table = view.locator("[data-award-table]");
  // The row part that holds the band cells (the reference column is pinned).
  const row = (ref) => table.locator(`.ag-row[row-id="${ref}"]`, { has: page.locator(".ag-cell[col-id='band:20m']") });
  // A list's rows, by the part holding the call.
  const listRows = (list) => list.locator(".ag-row", { has: page.locator(".ag-cell[col-id=call]") });
  await row("MA").waitFor();
  await row("CA").waitFor();
  assert.equal(await table.locator(".ag-header-cell[col-id='band:20m']").count(), 1, "a column for the band worked");
  assert.equal(await row("MA").locator(".ag-cell[col-id='band:20m']").textContent(), "W");

  await row("MA").locator(".ag-cell[col-id='band:20m']").click();
  const cell = view.locator("[data-award-qsos=cell]");
  await listRows(cell).first().waitFor();
  assert.equal(await listRows(cell).count(), 1);
  const first = listRows(cell).first();
  // The grid can show a cell's text twice for a frame while it draws the
  // row it was just given: each cell is read once it has settled.
  const settled = async (col) => {
    const at = first.locator(`.ag-cell[col-id=${col}]`);
    let text = null;
    await eventually(async () => {
      const now = await at.textContent();
      const same = now === text;
      text = now;
      return same;
    }, { what: `the ${col} cell settled` });
    return text;
  };
  assert.equal(await settled("call"), "W1AW");
  assert.equal(await settled("band"), "20m");
  assert.equal(await settled("country"), "United States");
  assert.equal(await settled("qth"), "Newington <b>CT</b>", "outside text stays text");
  assert.match(await first.locator(".ag-cell[col-id=start]").textContent(), /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}$/);

  await view.locator("[data-awards-page=missing]").click();
  const missing = view.locator("[data-award-qsos=missing]");
  await listRows(missing).first().waitFor();
  assert.equal(await listRows(missing).count(), 1);
  assert.equal(await listRows(missing).locator(".ag-cell[col-id=call]").textContent(), "N0STATE");

  await view.locator("[data-awards-page=stats]").click();
  const stats = view.locator("[data-award-stats=WAS]");
  await stats.waitFor();
  assert.equal(await stats.locator("[data-stat-row]").count(), 12);
  assert.equal(await stats.locator("thead th").count(), 1 + 29 + 2);
  const worked = stats.locator("[data-stat-row=WORKED]");
  assert.equal(await worked.locator("[data-stat-total]").textContent(), "2");
  assert.equal(await worked.locator("[data-stat-grand-total]").textContent(), "2");

  // Another award: the statistics are asked again.
  await picker.selectOption("DXCC");
  await view.locator("[data-award-stats=DXCC]").waitFor();
  await page.screenshot({ path: await artifactPath("awards-stats.png") });
  assert.equal(await view.locator("[data-award-list-empty]").count(), 0, "a seeded list is not empty");

  // The DOK award ships without a list: the view says why it counts nothing.
  await picker.selectOption("DLD");
  await view.locator("[data-award-list-empty]").waitFor();
  assert.match(await view.locator("[data-award-summary]").textContent(), /^0 worked/);
  clean(page);
});
