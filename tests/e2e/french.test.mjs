// The page in French as a French user walks it: every tab, the menus and
// the ADIF dialogs show no English word. What the log, the catalogs and the
// country file hold (names of awards, countries, modes) is data and is left
// out of the look.
import assert from "node:assert/strict";
import { writeFile } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";

import { artifactPath, browser, chooseFile, clean, eventually, openFrame, quiet, result, seededPage, serve, tapBridge, tempDir } from "./lib.mjs";

const T = { timeout: 180_000 };

// English words of the page's own texts that French does not share. Words
// both languages use (Mode, Port, Total, Station, Cluster, QSL, …) are not
// here.
const ENGLISH = new Set(
  (
    "the and with from for your this that will not yes none of to is are be by off at new open select selected " +
    "choose reset apply start stop today hours minutes days week month year yyyy dd host contributors developed " +
    "import export show hide details add remove cancel close save delete edit search filter clear refresh settings " +
    "preferences help about file view tools window worked confirmed validated award awards band frequency callsign " +
    "name comment power sent received loading update enter default offline online air check silent key fields " +
    "records skip duplicates skipped imported updated read everything fix fill empty source target move choose " +
    "all rows previous next first last monitor watch files log logbook recent spots spot time " +
    "digital phone"
  ).split(" "),
);

// What the page shows of its own: the visible text, and the texts given to
// assistive technology and tooltips, without the grids' cells and the lists
// of data.
async function pageTexts(page) {
  return page.evaluate(() => {
    // The import's own lines (its records' calls, the reader's messages) are data too.
    const skip =
      "[data-grid] .ag-cell, [data-stat-row] td, [data-award-stats] thead th:not(:first-child), [data-testid=adif-result] li";
    const out = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const el = n.parentElement;
      if (!el || el.closest(skip) || el.closest("script,style")) continue;
      if (!el.checkVisibility?.() && el.offsetParent === null) continue;
      out.push(n.textContent);
    }
    for (const el of document.querySelectorAll("[placeholder],[title],[aria-label]")) {
      if (el.closest(skip)) continue;
      for (const a of ["placeholder", "title", "aria-label"]) if (el.getAttribute(a)) out.push(el.getAttribute(a));
    }
    return out.join("\n");
  });
}

function englishIn(text, data) {
  let rest = text;
  for (const d of data) if (d) rest = rest.split(d).join(" ");
  // Paths and file names ("/tmp/…/journal.adi", "logbook.db") are data.
  rest = rest.replace(/\S*[/.]\p{L}\S*/gu, " ");
  const found = new Set();
  for (const w of rest.match(/\p{L}+/gu) ?? []) if (ENGLISH.has(w.toLowerCase())) found.add(w);
  return [...found].sort();
}

/** Brings the tab named `name` forward and waits until the page shows it as the selected one. */
async function shown(page, name) {
  const tab = page.getByRole("tab", { name, exact: true });
  await tab.click();
  await eventually(async () => (await tab.getAttribute("aria-selected")) === "true", { what: `the tab ${name} selected` });
}

test("in French each tab, menu and the ADIF dialogs show no English word", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  for (const [callsign, mode] of [["DL1AA", "CW"], ["JA1ZZ", "FT8"]]) {
    await result(k, "AddQSO", [{ callsign, band: "20m", mode, qso_date: "2024-05-01T10:00:00Z", dxcc: 230 }]);
  }
  // Data: the awards' names and codes, and the names of their references.
  const defs = await result(k, "GetAwardDefs");
  const data = defs.flatMap((d) => [d.name, d.code, d.description]).filter(Boolean).sort((a, b) => b.length - a.length);

  const page = await seededPage(b, { "karvex.lang": "fr" });
  const tap = await tapBridge(page);
  await openFrame(page, k);
  const problems = [];
  const look = async (where) => {
    const words = englishIn(await pageTexts(page), data);
    if (words.length) problems.push(`${where}: ${words.join(", ")}`);
  };

  for (const tab of ["Principal", "QSO récents", "Cluster", "Déjà contacté", "Diplômes", "Carte de bande"]) {
    await shown(page, tab);
    await quiet(page, tap);
    await look(`tab ${tab}`);
  }
  for (const [entry, tab] of [["Concours", "Concours"], ["Net", "Net"]]) {
    await page.getByRole("menubar").getByRole("menuitem", { name: "Outils", exact: true }).click();
    await page.getByRole("menu").getByRole("menuitem", { name: entry }).click();
    await shown(page, tab);
    await quiet(page, tap);
    await look(`tab ${tab}`);
  }
  for (const menu of ["Fichier", "Édition", "Affichage", "Outils", "Aide"]) {
    await page.getByRole("menubar").getByRole("menuitem", { name: menu, exact: true }).click();
    await page.getByRole("menu").waitFor();
    await look(`menu ${menu}`);
    await page.keyboard.press("Escape");
  }

  // About names who made the program in French too.
  await page.getByRole("menubar").getByRole("menuitem", { name: "Aide", exact: true }).click();
  await page.getByRole("menu").getByRole("menuitem", { name: /propos/ }).click();
  await page.getByRole("dialog").getByText("Développé par les contributeurs de Karvex").waitFor();
  await page.keyboard.press("Escape");

  // The ADIF import dialog, after an import, details shown.
  const dir = await tempDir(t);
  const file = join(dir, "journal.adi");
  await writeFile(file, "<EOH>\n<CALL:5>F4AAA<QSO_DATE:8>20240501<TIME_ON:4>1000<BAND:3>20m<MODE:2>CW<EOR>\n<CALL:4>BAD!<EOR>\n");
  await chooseFile(page, file, () => page.keyboard.press("Control+o"));
  const dialog = page.getByRole("dialog", { name: "Importer ADIF" });
  await dialog.waitFor();
  await look("import dialog");
  await dialog.getByRole("button", { name: "Importer", exact: true }).click();
  await dialog.getByTestId("adif-result").waitFor();
  await dialog.getByRole("button", { name: "Afficher les détails" }).click();
  await look("import result");
  await dialog.getByRole("button", { name: "Fermer" }).last().click();

  // The export choice and the field picker with its headings.
  await page.getByRole("menubar").getByRole("menuitem", { name: "Fichier", exact: true }).click();
  await page.getByRole("menu").getByRole("menuitem", { name: /Exporter ADIF/ }).click();
  const choice = page.getByRole("dialog", { name: "Exporter ADIF" });
  await look("export choice");
  await choice.getByRole("button", { name: "Choisir les champs…" }).click();
  const picker = page.getByRole("dialog", { name: "Choisir les champs ADIF" });
  await picker.getByRole("checkbox", { name: "CALL", exact: true }).waitFor();
  // Field names are ADIF's own; the headings and buttons are the page's.
  const headings = await picker.locator("legend").allInnerTexts();
  assert.ok(headings.includes("Ma station"), headings.join(", "));
  const pickerWords = englishIn(await picker.locator("legend, button, h2").allInnerTexts().then((a) => a.join("\n")), data);
  if (pickerWords.length) problems.push(`field picker: ${pickerWords.join(", ")}`);

  await page.screenshot({ path: await artifactPath("french-walk.png") });
  assert.deepEqual(problems, []);
  clean(page);
});

test("in French the built-in profile is named in French until the operator renames it", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const page = await seededPage(b, { "karvex.lang": "fr" });
  await openFrame(page, k);
  await page.getByRole("menubar").getByRole("menuitem", { name: "Édition", exact: true }).click();
  await page.getByRole("menu").getByRole("menuitem", { name: "Préférences…" }).click();
  const prefs = page.getByRole("dialog").filter({ has: page.locator("nav") });
  await prefs.locator("nav").getByRole("button", { name: "Services externes", exact: true }).click();
  const banner = prefs.locator("[data-external-services] [data-profile-banner]");
  await banner.waitFor();
  assert.match(await banner.textContent(), /^Enregistré pour le profil Par défaut \(F4TST\)/);
  // What is stored stays the built-in name.
  const active = await result(k, "GetActiveProfile");
  assert.equal(active.name, "Default");
  clean(page);
});
