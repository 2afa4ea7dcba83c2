// The Main tab's panes, the Worked before tab's count and its coming
// forward for a known call, and the compact strip's band and mode, walked
// through as a user would against the real program in its browser shell.
import assert from "node:assert/strict";
import { test } from "node:test";

import { api, artifactPath, browser, clean, eventually, localStorageOf, openFrame, seededPage, serve, settled, tapBridge } from "./lib.mjs";

const T = { timeout: 120_000 };

async function addQSO(k, fields) {
  const { json } = await api(k, "AddQSO", [{ id: 0, band: "20m", mode: "SSB", qso_date: "2024-05-01T10:00:00Z", ...fields }]);
  assert.ok(json && typeof json.result === "number", `AddQSO: ${JSON.stringify(json)}`);
  return json.result;
}

async function uiPref(k, name) {
  const { json } = await api(k, "GetUIPref", [name]);
  assert.ok(json && !("error" in json), `GetUIPref ${name}: ${JSON.stringify(json)}`);
  return json.result;
}


const activeTab = (page) => page.locator("[data-active-tab]").getAttribute("data-active-tab");
const callField = (page) => page.locator("[data-entry-strip] input[name=callsign]");
const workedBadge = (page) => page.getByRole("tab", { name: /Worked before/ }).locator("[data-tab-badge]");

/**
 * Waits until every worked-before question the page asked has its answer
 * (at least `asked` of them) and the page has acted on it: only then has it
 * decided whether to bring the tab forward.
 */
async function workedBeforeDecided(page, tap, asked = 0) {
  await eventually(
    () => {
      const answers = tap.answers("WorkedBefore");
      return answers >= asked && answers === tap.of("WorkedBefore").length;
    },
    { what: "the worked-before answers in" },
  );
  await settled(page);
}

function rowOf(grid, callsign) {
  return grid.locator(".ag-row", { has: grid.page().locator(".ag-cell[col-id=callsign]", { hasText: new RegExp(`^${callsign}$`) }) });
}

async function openGeneral(page) {
  await page.getByRole("menubar").getByRole("menuitem", { name: "Edit", exact: true }).click();
  await page.getByRole("menu").getByRole("menuitem", { name: "Preferences…" }).click();
  const prefs = page.getByRole("dialog", { name: "Preferences" });
  await prefs.getByRole("button", { name: "General", exact: true }).click();
  return prefs;
}

async function closePrefs(prefs) {
  await prefs.getByRole("button", { name: "Cancel" }).click();
  await prefs.waitFor({ state: "detached" });
}

test("the Main tab's panes show the recent contacts and the worked-before summary", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  await addQSO(k, { callsign: "DL1AAA", qso_date: "2024-05-01T10:00:00Z" });
  await addQSO(k, { callsign: "DL1AAA", qso_date: "2024-06-02T11:30:00Z", band: "40m", mode: "CW" });
  await addQSO(k, { callsign: "OH2BB", qso_date: "2024-07-03T12:00:00Z" });
  // The jump to the Worked before tab would take the Main tab away here.
  const page = await seededPage(b, { "karvex.activeTab": "main", "karvex.autofocusWB": "0" });
  await openFrame(page, k);
  const main = page.locator("[data-tab-panel=main]");
  // The defaults are the two maps, which other parts of the program draw.
  await main.locator("[data-pane=map1]").waitFor();
  await main.locator("[data-pane=map2]").waitFor();

  // The user picks the views in the General section; they apply at once and are kept per profile.
  const prefs = await openGeneral(page);
  await prefs.locator("select[data-pane-side=left]").selectOption({ label: "Recent QSOs" });
  await prefs.locator("select[data-pane-side=right]").selectOption({ label: "Worked before" });
  await closePrefs(prefs);
  await eventually(async () => (await uiPref(k, "mainPaneLeft")) === "recent", { what: "the left pane stored" });
  await eventually(async () => (await uiPref(k, "mainPaneRight")) === "worked", { what: "the right pane stored" });

  const recent = main.locator("[data-pane=recent] [data-grid]");
  await rowOf(recent, "OH2BB").waitFor();
  await rowOf(recent, "DL1AAA").first().waitFor();
  assert.equal(await recent.locator(".ag-row").count(), 3);
  // Newest first, as in the log.
  assert.equal(await recent.locator(".ag-row[row-index='0'] .ag-cell[col-id=callsign]").textContent(), "OH2BB");

  const worked = main.locator("[data-pane=worked]");
  await worked.getByText("Type a callsign in the entry strip to see prior contacts.").waitFor();
  await callField(page).fill("dl1aaa");
  await worked.locator("[data-wb-state=worked]").waitFor();
  const summary = await worked.locator("[data-wb-state=worked]").innerText();
  for (const part of ["Worked before", "DL1AAA", "2×", "First:", "2024-05-01 10:00", "Last:", "2024-06-02 11:30"]) {
    assert.ok(summary.includes(part), `the summary shows ${part}: ${summary}`);
  }
  assert.equal(await worked.locator("[data-grid] .ag-row").count(), 2, "the call's contacts below the summary");
  await callField(page).fill("zl9new");
  await worked.getByText("No prior QSO with ZL9NEW").waitFor();

  // A contact logged from the strip shows in the recent pane without a tab change.
  await page.locator("[data-entry-strip]").getByRole("button", { name: "Log QSO" }).click();
  await rowOf(recent, "ZL9NEW").waitFor();
  assert.equal(await activeTab(page), "main");
  await worked.getByText("Type a callsign in the entry strip to see prior contacts.").waitFor();
  await page.screenshot({ path: await artifactPath("main-panes.png") });

  // The pane's grid keeps its own column state, apart from the log grid's.
  await recent.getByRole("button", { name: "Columns" }).click();
  const picker = page.getByRole("dialog");
  await picker.getByRole("checkbox", { name: "Comment", exact: true }).uncheck();
  await picker.getByRole("button", { name: "Done" }).click();
  await eventually(async () => Object.keys(await localStorageOf(page)).some((key) => key.endsWith("sorvak.qsoColState.mainpane")), {
    what: "the pane's column state saved under its own key",
  });
  assert.ok(!Object.keys(await localStorageOf(page)).some((key) => key.endsWith("sorvak.qsoColState.v2")), "the log grid's state untouched");

  // At the next start the panes come back from the profile.
  await page.reload();
  await openFrame(page, k);
  await page.locator("[data-tab-panel=main] [data-pane=recent] [data-grid] .ag-row").first().waitFor();
  await page.locator("[data-tab-panel=main] [data-pane=worked]").waitFor();
  clean(page);
});

test("a worked call brings the Worked before tab forward with its count, once, and only while the General box is ticked", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  for (const [i, call] of ["EA3ZZ", "EA3ZZ", "EA3ZZ", "G4ABC", "K1ABC"].entries()) {
    await addQSO(k, { callsign: call, qso_date: new Date(Date.UTC(2024, 4, 1, 10, i)).toISOString() });
  }
  const page = await seededPage(b, { "karvex.activeTab": "recent" });
  const tap = await tapBridge(page);
  await openFrame(page, k);
  assert.equal(await activeTab(page), "recent");

  // A new call: no badge, no jump.
  const asked = tap.of("WorkedBefore").length;
  await callField(page).fill("ZL9NEW");
  await page.locator("[data-tab-panel=recent]").waitFor();
  await workedBeforeDecided(page, tap, asked + 1);
  assert.equal(await activeTab(page), "recent");
  assert.equal(await workedBadge(page).count(), 0);

  // The box is ticked by default: a worked call comes forward with its count.
  await callField(page).fill("ea3zz");
  await eventually(async () => (await activeTab(page)) === "worked", { what: "the Worked before tab forward" });
  assert.equal(await workedBadge(page).textContent(), "3");
  await page.locator("[data-view=worked-before]").getByText("3×").waitFor();
  assert.ok(await callField(page).evaluate((el) => el === document.activeElement), "typing goes on in the entry strip");
  await page.screenshot({ path: await artifactPath("worked-before-forward.png") });

  // Once per call: back on the log, the same call does not pull the tab again.
  await page.getByRole("tab", { name: "Recent QSOs" }).click();
  await callField(page).fill("EA3ZZ ");
  await eventually(async () => (await workedBadge(page).textContent()) === "3", { what: "the count for EA3ZZ" });
  await workedBeforeDecided(page, tap);
  assert.equal(await activeTab(page), "recent");
  assert.equal(await workedBadge(page).textContent(), "3");

  // The Cluster tab keeps the operator where he is; the badge still tells.
  await page.getByRole("tab", { name: "Cluster" }).click();
  await callField(page).fill("G4ABC");
  await eventually(async () => (await workedBadge(page).count()) === 1 && (await workedBadge(page).textContent()) === "1", {
    what: "the badge for G4ABC",
  });
  await workedBeforeDecided(page, tap);
  assert.equal(await activeTab(page), "cluster");

  // An emptied strip drops the badge.
  await page.getByRole("tab", { name: "Recent QSOs" }).click();
  await page.locator("[data-entry-strip]").getByRole("button", { name: "Clear" }).click();
  await eventually(async () => (await workedBadge(page).count()) === 0, { what: "the badge gone" });

  // The box unticked: the count shows, the tab stays.
  const prefs = await openGeneral(page);
  const box = prefs.locator("input[data-pref='karvex.autofocusWB']");
  assert.ok(await box.isChecked());
  await box.uncheck();
  await closePrefs(prefs);
  await eventually(async () => (await uiPref(k, "karvex.autofocusWB")) === "0", { what: "the switch stored" });
  await callField(page).fill("K1ABC");
  await eventually(async () => (await workedBadge(page).count()) === 1, { what: "the badge for K1ABC" });
  await workedBeforeDecided(page, tap);
  assert.equal(await activeTab(page), "recent");
  clean(page);
});

test("the compact strip shows the band and mode the entry line logs with", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const page = await seededPage(b);
  await openFrame(page, k);
  const entry = page.locator("[data-entry-strip]");
  await entry.locator("select").nth(0).selectOption("40m");
  await entry.locator("select").nth(1).selectOption("CW");
  await callField(page).fill("DL1ABC");

  await page.getByRole("button", { name: "Compact mode (small always-on-top window)" }).click();
  const strip = page.getByTestId("compact-strip");
  await strip.waitFor();
  assert.equal(await strip.locator("[data-compact-band]").textContent(), "40m");
  assert.equal(await strip.locator("[data-compact-mode]").textContent(), "CW");
  assert.equal(await callField(page).inputValue(), "DL1ABC", "the entry line keeps what was typed");
  await page.screenshot({ path: await artifactPath("compact-strip.png") });

  // The badges follow the entry line.
  await entry.locator("select").nth(0).selectOption("15m");
  await entry.locator("select").nth(1).selectOption("FT8");
  await strip.locator("[data-compact-band='15m']").waitFor();
  await strip.locator("[data-compact-mode='FT8']").waitFor();

  // Logged from the compact layout, the contact carries what the badges said.
  await callField(page).press("Enter");
  await eventually(async () => (await callField(page).inputValue()) === "", { what: "the entry cleared after logging" });
  const { json } = await api(k, "ListQSO", [{ callsign: "DL1ABC" }]);
  assert.equal(json?.result?.length, 1, JSON.stringify(json));
  assert.equal(json.result[0].band, "15m");
  assert.equal(json.result[0].mode, "FT8");

  await strip.getByRole("button", { name: "Exit compact mode" }).click();
  await page.getByRole("tablist").waitFor();
  assert.equal(await entry.locator("select").nth(0).inputValue(), "15m");
  clean(page);
});

test("on a small screen with the CW and voice keyer panels open the log grid keeps several rows", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  for (let i = 0; i < 12; i++) await addQSO(k, { callsign: `DL${i}ABC` });
  const page = await seededPage(b, { "karvex.dvkEnabled": "1" });
  await page.setViewportSize({ width: 1280, height: 720 });
  await openFrame(page, k);
  await page.getByRole("menubar").getByRole("menuitem", { name: "Tools", exact: true }).click();
  await page.getByRole("menu").getByRole("menuitem", { name: "WinKeyer CW keyer" }).click();
  await page.locator("[data-cw-keyer]").waitFor();
  await page.locator("[data-voice-keyer]").waitFor();
  await page.getByRole("tab", { name: /Recent QSOs/ }).click();
  for (const [width, height] of [[1280, 720], [1366, 768]]) {
    await page.setViewportSize({ width, height });
    // At least three rows drawn whole between the grid's column header and
    // its bottom edge: not squeezed to nothing, nor hidden under the header.
    await eventually(
      () =>
        page.evaluate(() => {
          const shown = document.querySelector("[role=tabpanel][data-state=active]");
          const grid = shown?.querySelector(".ag-root-wrapper")?.getBoundingClientRect();
          const header = shown?.querySelector(".ag-header")?.getBoundingClientRect();
          if (!grid || !header) return false;
          const whole = [...shown.querySelectorAll(".ag-row")]
            .map((r) => r.getBoundingClientRect())
            .filter((r) => r.height > 0 && r.top >= header.bottom - 1 && r.bottom <= grid.bottom + 1);
          return new Set(whole.map((r) => Math.round(r.top))).size >= 3;
        }),
      { what: `three whole rows of the grid at ${width}×${height}` },
    );
  }
  await page.screenshot({ path: await artifactPath("small-screen-panels.png") });
  clean(page);
});
