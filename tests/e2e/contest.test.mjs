// Cabrillo exports and the contest view against the real program: the File
// menu and the log grid's entries write real files (the save dialog's answer
// is the test's, the browser shell having no dialog of its own), and the
// Contest tab scores the log and marks a call already worked as a dupe.
import assert from "node:assert/strict";
import { readFile, readdir } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";

import { api, browser, clean, eventually, openFrame, seededPage, serve, settled, tapBridge, tempDir } from "./lib.mjs";

const T = { timeout: 120_000 };

async function addQSO(k, fields) {
  const { json } = await api(k, "AddQSO", [{ id: 0, band: "20m", mode: "CW", qso_date: "2024-11-23T07:12:00Z", ...fields }]);
  assert.ok(json && typeof json.result === "number", `AddQSO: ${JSON.stringify(json)}`);
  return json.result;
}

function logRow(page, callsign) {
  return page.locator("[data-grid=log] .ag-row", {
    has: page.locator(".ag-cell[col-id=callsign]", { hasText: new RegExp(`^${callsign}$`) }),
  });
}

test("Cabrillo files are written from the File menu and the log grid, and a failed write is reported", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  await addQSO(k, { callsign: "QX1AA", contest_id: "CQ-WW-CW", stx: 1 });
  await addQSO(k, { callsign: "QX2BB", contest_id: "CQ-WW-CW", stx: 2, qso_date: "2024-11-23T07:20:00Z" });
  const dir = await tempDir(t);
  const answer = { SaveCabrilloFile: join(dir, "all.log") };

  const page = await seededPage(b, { "karvex.activeTab": "recent" });
  const watch = await tapBridge(page, { answer });
  await openFrame(page, k);
  await page.locator("[data-grid=log] .ag-root").waitFor();

  const fileMenu = async () => {
    await page.getByRole("menubar").getByRole("menuitem", { name: "File", exact: true }).click();
    await page.getByRole("menu").getByRole("menuitem", { name: "Export Cabrillo…" }).click();
  };
  await fileMenu();
  await page.getByText(`Cabrillo: 2 QSOs → ${answer.SaveCabrilloFile}`).waitFor();
  const text = await readFile(answer.SaveCabrilloFile, "utf8");
  assert.match(text, /^START-OF-LOG: 3\.0\nCREATED-BY: Karvex\nCONTEST: CQ-WW-CW\n/);
  assert.match(text, /\nQSO: 14000 CW 2024-11-23 0712 \S+ +599 1      QX1AA         599       \n/);
  assert.ok(text.endsWith("\nEND-OF-LOG:\n"));

  // One contact from the grid's menu.
  answer.SaveCabrilloFile = join(dir, "one.log");
  await logRow(page, "QX2BB").click({ button: "right" });
  await page.getByRole("menu").getByRole("menuitem", { name: "Export selected to Cabrillo (1)" }).click();
  await page.getByText(`Cabrillo: 1 selected QSO → ${answer.SaveCabrilloFile}`).waitFor();
  assert.match(await readFile(answer.SaveCabrilloFile, "utf8"), /QX2BB/);

  // A folder that does not exist: the error, no notice, no file.
  answer.SaveCabrilloFile = join(dir, "missing", "x.log");
  await fileMenu();
  await page.getByText(`open ${answer.SaveCabrilloFile}: no such file or directory`).waitFor();
  // A cancelled dialog does nothing.
  answer.SaveCabrilloFile = "";
  const before = watch.of("ExportCabrillo").length;
  const asked = watch.answers("SaveCabrilloFile");
  await fileMenu();
  // The page has the empty answer and has acted on it: an export would have gone out by now.
  await eventually(() => watch.answers("SaveCabrilloFile") > asked, { what: "the dialog's answer" });
  await settled(page);
  assert.equal(watch.of("ExportCabrillo").length, before);
  assert.deepEqual((await readdir(dir)).sort(), ["all.log", "one.log"]);
  clean(page);
});

test("the Contest tab scores the running contest, stamps logged contacts and marks dupes", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  // Worked before the contest: outside its time, never counted.
  await addQSO(k, { callsign: "QX9ZZ", contest_id: "CQ-WW-SSB", mode: "LSB", cqz: 33, qso_date: "2024-11-23T07:12:00Z" });

  const page = await seededPage(b, { "karvex.activeTab": "recent" });
  await openFrame(page, k);
  await page.getByRole("menubar").getByRole("menuitem", { name: "Tools", exact: true }).click();
  await page.getByRole("menu").getByRole("menuitem", { name: "Contest mode" }).click();
  const view = page.locator("[data-contest-view]");
  await view.waitFor();
  await view.locator("[data-contest-choice]").selectOption("CQ-WW-SSB");
  assert.equal(await view.locator("[data-contest-kind]").inputValue(), "CQ Zone");
  await view.locator("[data-contest-go]").click();

  // Starting takes the present minute as the start; contacts logged since count.
  const now = new Date().toISOString();
  await addQSO(k, { callsign: "QX1AA", contest_id: "CQ-WW-SSB", mode: "LSB", cqz: 14, qso_date: now });
  await addQSO(k, { callsign: "QX2BB", contest_id: "CQ-WW-SSB", mode: "USB", cqz: 5, band: "40m", qso_date: now });
  const figure = (name) => view.locator(`[data-contest-figure=${name}] span`).nth(1);
  await view.locator("[data-contest-stats]").waitFor();
  await page.waitForFunction(() => document.querySelector("[data-contest-figure=qsos] span:nth-child(2)")?.textContent === "2", null, { timeout: 10_000 });
  assert.equal(await figure("qsos").textContent(), "2");
  assert.equal(await view.locator("[data-contest-figure=mult] span").first().textContent(), "Zones");
  assert.equal(await figure("mult").textContent(), "2");
  assert.equal(await figure("score").textContent(), "≈ 4");
  assert.equal(await figure("last-hour").textContent(), "2");
  assert.deepEqual(await view.locator("[data-contest-band]").evaluateAll((rows) => rows.map((r) => r.getAttribute("data-contest-band"))), ["20m", "40m"]);
  const stored = JSON.parse(await page.evaluate(() => localStorage.getItem("karvex.contest")));
  assert.equal(stored.code, "CQ-WW-SSB");
  assert.equal(stored.active, true);

  // A call worked in the contest on the strip's band and mode class is a dupe.
  const strip = page.locator("[data-entry-strip]");
  await strip.locator("input[name=callsign]").fill("qx1aa");
  await page.locator("[data-contest-dupe]").waitFor();
  await strip.locator("input[name=callsign]").fill("QX3CC");
  await page.locator("[data-contest-dupe]").waitFor({ state: "detached" });

  // Logging while the contest runs stamps its id.
  await strip.getByRole("button", { name: "Log QSO" }).click();
  const logged = await eventually(async () => (await api(k, "ListQSO", [{ callsign: "QX3CC" }])).json?.result?.[0], {
    timeoutMs: 30_000,
    what: "the contact logged during the contest",
  });
  assert.equal(logged.contest_id, "CQ-WW-SSB");
  // A call worked before may have brought the worked-before tab forward.
  await page.locator("[data-tab=contest]").click();
  await page.waitForFunction(() => document.querySelector("[data-contest-figure=qsos] span:nth-child(2)")?.textContent === "3", null, { timeout: 30_000 });

  await view.locator("[data-contest-stop]").click();
  await view.locator("[data-contest-stats]").waitFor({ state: "detached" });
  clean(page);
});
