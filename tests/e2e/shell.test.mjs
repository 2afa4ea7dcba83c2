// The page's frame against the real program in its browser shell: the
// first-run language dialog, preferences mirrored into the profile, themes,
// zoom, menus, tabs, the closing overlay and the error screen.
import assert from "node:assert/strict";
import { readFile, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";

import { api, artifactPath, browser, clean, eventually, localStorageOf, openFrame, seededPage, serve, settled, tapBridge } from "./lib.mjs";

const T = { timeout: 90_000 };

// The keys read back from the profile at every page start.
const MIRRORED_KEYS = [
  "karvex.theme", "sorvak.qsoLimit", "bandmap.side", "bandmap.show", "karvex.autofocusWB", "sorvak.filterPresets",
  "karvex.showRotor", "karvex.showBeamOnMap", "karvex.startEqualsEnd", "karvex.showQsoRate", "karvex.catModeBeforeFreq",
  "karvex.bandMapBands", "karvex.mapAutoZoomDX", "karvex.mapView", "karvex.lookupOnBlur", "karvex.groupDigitalSlots",
  "karvex.clusterShowFilters", "karvex.mapBasemap", "karvex.dateFormat", "karvex.mapGreyline", "karvex.awardRefSort",
  "karvex.awardRefSortDir", "karvex.clusterFilterSource", "karvex.clusterGroup", "karvex.clusterBands",
  "karvex.clusterLockBand", "karvex.clusterLockMode", "karvex.clusterStatusFilter", "karvex.clusterModeFilter",
  "karvex.clusterSearch", "karvex.clusterHideWorked", "karvex.activeTab",
];

async function uiPref(k, name) {
  const { json } = await api(k, "GetUIPref", [name]);
  assert.ok(json && !("error" in json), `GetUIPref ${name}: ${JSON.stringify(json)}`);
  return json.result;
}

async function setUIPref(k, name, value) {
  const { json } = await api(k, "SetUIPref", [name, value]);
  assert.deepEqual(json, { result: null }, `SetUIPref ${name}`);
}

function theme(page) {
  return page.evaluate(() => document.documentElement.getAttribute("data-theme"));
}


async function openMenu(page, name) {
  await page.getByRole("menubar").getByRole("menuitem", { name, exact: true }).click();
  return page.getByRole("menu");
}

test("first start asks for the language; Français is kept in local storage and in the profile", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const page = await seededPage(b, { "karvex.lang": null });
  await openFrame(page, k);

  const dialog = page.getByRole("dialog", { name: "Choose your language" });
  await dialog.waitFor();
  assert.ok(await dialog.getByText("Choisissez votre langue").isVisible());
  await page.screenshot({ path: await artifactPath("language-dialog.png") });

  await dialog.getByRole("button", { name: "Français" }).click();
  await dialog.waitFor({ state: "detached" });
  assert.equal((await localStorageOf(page))["karvex.lang"], "fr");
  await eventually(async () => (await uiPref(k, "karvex.lang")) === "fr", { what: "ui.karvex.lang in the settings" });
  // The page speaks French at once.
  await page.getByRole("menubar").getByRole("menuitem", { name: "Fichier" }).waitFor();
  assert.equal(await page.getByRole("tab", { name: "QSO récents" }).count(), 1);

  await page.reload();
  await openFrame(page, k);
  await page.getByRole("menubar").getByRole("menuitem", { name: "Fichier" }).waitFor();
  assert.equal(await page.getByRole("dialog").count(), 0, "asked only once");
  clean(page);
});

test("a stored language other than French: no dialog, English texts", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const page = await seededPage(b, { "karvex.lang": "de" });
  await openFrame(page, k);
  await page.getByRole("menubar").getByRole("menuitem", { name: "File" }).waitFor();
  assert.equal(await page.getByRole("dialog").count(), 0);
  clean(page);
});

// Four program starts, each of which a loaded machine can stretch to many
// seconds: the test gets the time of four.
test("the profile's theme wins over local storage, and both frame screenshots are taken", { timeout: 240_000 }, async (t) => {
  const b = await browser(t);
  if (!b) return;

  // The profile holds light-cool; the browser's storage is fresh.
  const k = await serve(t);
  await setUIPref(k, "karvex.theme", "light-cool");
  const page = await seededPage(b);
  await openFrame(page, k);
  assert.equal(await theme(page), "light-cool");
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), "rgb(244, 246, 248)");
  assert.equal((await localStorageOf(page))["karvex.theme"], "light-cool");
  await page.screenshot({ path: await artifactPath("frame-light-cool.png") });

  // Picking a theme applies it at once and stores it in both places.
  await (await openMenu(page, "Edit")).getByRole("menuitem", { name: "Preferences…" }).click();
  const prefs = page.getByRole("dialog", { name: "Preferences" });
  await prefs.getByRole("button", { name: "General", exact: true }).click();
  await prefs.getByRole("radio", { name: "Graphite dark" }).click();
  assert.equal(await theme(page), "dark-graphite");
  await page.screenshot({ path: await artifactPath("preferences-general.png") });
  await eventually(async () => (await uiPref(k, "karvex.theme")) === "dark-graphite", { what: "the picked theme stored" });
  await prefs.getByRole("button", { name: "Cancel" }).click();
  await prefs.waitFor({ state: "detached" });
  await page.screenshot({ path: await artifactPath("frame-dark-graphite.png") });
  clean(page);

  // A profile without a theme and a local dark-warm: dark-warm, copied into the profile.
  const k2 = await serve(t);
  const page2 = await seededPage(b, { "karvex.theme": "dark-warm" });
  await openFrame(page2, k2);
  assert.equal(await theme(page2), "dark-warm");
  assert.equal(await uiPref(k2, "karvex.theme"), "dark-warm");

  // A stored value that is no theme: graphite dark.
  const k3 = await serve(t);
  const page3 = await seededPage(b, { "karvex.theme": "purple" });
  await openFrame(page3, k3);
  assert.equal(await theme(page3), "dark-graphite");

  // "auto" follows the system's colour scheme, also while the page runs.
  const k4 = await serve(t);
  const page4 = await seededPage(b, { "karvex.theme": "auto" });
  await page4.emulateMedia({ colorScheme: "dark" });
  await openFrame(page4, k4);
  assert.equal(await theme(page4), "dark-graphite");
  await page4.emulateMedia({ colorScheme: "light" });
  await eventually(async () => (await theme(page4)) === "light-warm", { what: "auto following the system" });
});

test("all 32 mirrored keys come back from the profile, the settings value winning", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  // Values the page acts on, and a marked text for the others.
  const meaningful = {
    "karvex.theme": "light-sage",
    "karvex.activeTab": "awards",
    "karvex.dateFormat": "us",
    "bandmap.show": "1",
    "bandmap.side": "left",
  };
  const kept = "karvex.mapView"; // only local: the settings get it
  const settings = {};
  for (const key of MIRRORED_KEYS) if (key !== kept) settings[key] = meaningful[key] ?? `s:${key}`;
  for (const [key, value] of Object.entries(settings)) await setUIPref(k, key, value);
  const local = Object.fromEntries(MIRRORED_KEYS.map((key) => [key, `l:${key}`]));

  const page = await seededPage(b, local);
  await openFrame(page, k);
  const stored = await localStorageOf(page);
  for (const key of MIRRORED_KEYS) {
    assert.equal(stored[key], key === kept ? `l:${kept}` : settings[key], key);
  }
  assert.equal(await uiPref(k, kept), `l:${kept}`);

  // The restored values are in force before the first drawing.
  assert.equal(await theme(page), "light-sage");
  assert.equal(await page.locator("[data-active-tab]").getAttribute("data-active-tab"), "awards");
  assert.equal(await page.locator("[data-bandmap-dock]").getAttribute("data-bandmap-dock"), "left");
  await (await openMenu(page, "Edit")).getByRole("menuitem", { name: "Preferences…" }).click();
  const prefs = page.getByRole("dialog", { name: "Preferences" });
  await prefs.getByRole("button", { name: "General", exact: true }).click();
  const us = prefs.locator("[data-date-format='us']");
  assert.equal(await us.getAttribute("aria-checked"), "true");
  assert.match(await us.innerText(), /07-30-2026 14:25/);
  assert.match(await prefs.locator("[data-date-format='fr']").innerText(), /30-07-2026 14:25/);
  assert.match(await prefs.locator("[data-date-format='iso']").innerText(), /2026-07-30 14:25/);
  clean(page);
});

test("a stored active tab of a closed tab starts on Recent QSOs; tabs are remembered", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const page = await seededPage(b, { "karvex.activeTab": "contest" });
  await openFrame(page, k);
  const active = () => page.locator("[data-active-tab]").getAttribute("data-active-tab");
  assert.equal(await active(), "recent");
  assert.equal(await page.getByRole("tab", { name: "Contest" }).count(), 0);

  // Contest mode shows and selects its tab; switching it off goes back to Recent QSOs.
  await (await openMenu(page, "Tools")).getByRole("menuitem", { name: "Contest mode" }).click();
  assert.equal(await active(), "contest");
  await (await openMenu(page, "Tools")).getByRole("menuitem", { name: "✓ Contest mode" }).click();
  assert.equal(await active(), "recent");

  await page.getByRole("tab", { name: "Worked before" }).click();
  await eventually(async () => (await uiPref(k, "karvex.activeTab")) === "worked", { what: "the tab stored" });
  await page.reload();
  await openFrame(page, k);
  assert.equal(await active(), "worked");
  clean(page);
});

test("Ctrl+wheel zooms the page in steps, held within bounds; Ctrl+0 resets", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const page = await seededPage(b, { "karvex.uiZoom": "2.45" });
  await openFrame(page, k);
  const zoom = () => page.evaluate(() => document.documentElement.getAttribute("data-uizoom"));
  const rootStyle = () =>
    page.evaluate(() => {
      const s = document.getElementById("root").style;
      return { transform: s.transform, width: s.width };
    });
  const wheel = async (deltaY, ctrl = true) => {
    await page.mouse.move(700, 450);
    if (ctrl) await page.keyboard.down("Control");
    await page.mouse.wheel(0, deltaY);
    if (ctrl) await page.keyboard.up("Control");
    // The zoom is applied as the wheel is handled; drawn by the next frames.
    await settled(page);
  };

  assert.equal(await zoom(), "2.45");
  await wheel(-100);
  assert.equal(await zoom(), "2.5", "held at the upper bound");
  for (let i = 0; i < 3; i++) await wheel(100);
  assert.equal(await zoom(), "2.2");
  assert.equal((await localStorageOf(page))["karvex.uiZoom"], "2.2");
  const style = await rootStyle();
  assert.equal(style.transform, "scale(2.2)");
  assert.ok(Math.abs(parseFloat(style.width) - 100 / 2.2) < 0.01, `root width ${style.width}`);
  await wheel(100, false);
  assert.equal(await zoom(), "2.2", "a wheel without Ctrl only scrolls");

  await page.reload();
  await openFrame(page, k);
  assert.equal(await zoom(), "2.2");
  await page.keyboard.press("Control+0");
  assert.equal(await zoom(), "1");
  assert.deepEqual(await rootStyle(), { transform: "", width: "" });
  // Kept in the browser only.
  assert.equal(await uiPref(k, "karvex.uiZoom"), "");

  const page2 = await seededPage(b, { "karvex.uiZoom": "-3" });
  await openFrame(page2, k);
  assert.equal(await page2.evaluate(() => document.documentElement.getAttribute("data-uizoom")), "1");
  clean(page);
});

test("page preferences are refused until the core has scoped its settings", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  // The data folder cannot be made, so start-up never reaches the settings.
  const k = await serve(t, { station: false, prepare: (dir) => writeFile(join(dir, "data"), "not a folder\n") });
  for (const [op, args] of [
    ["GetUIPref", ["karvex.theme"]],
    ["SetUIPref", ["karvex.theme", "light-cool"]],
  ]) {
    const { json } = await api(k, op, args);
    assert.deepEqual(json, { error: "settings store not ready" }, op);
  }
  // The page still starts, on its local values.
  const page = await seededPage(b, { "karvex.theme": "dim-slate" });
  await openFrame(page, k);
  assert.equal(await theme(page), "dim-slate");
});

test("the Help menu offers the diagnostic log only with an SMTP host", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const page = await seededPage(b);
  await openFrame(page, k);
  const help = await openMenu(page, "Help");
  const entries = await help.getByRole("menuitem").allInnerTexts();
  assert.deepEqual(entries, ["What's new", "♥  Support Karvex (donate)", "About Karvex"]);
  await page.keyboard.press("Escape");

  // The same page where the core says a host is set.
  const page2 = await seededPage(b);
  await tapBridge(page2, { answer: { SMTPConfigured: true } });
  await openFrame(page2, k);
  const help2 = await openMenu(page2, "Help");
  await help2.getByRole("menuitem", { name: "Send the diagnostic log to the Karvex team" }).waitFor();

  // About: version and credits; a click outside closes it.
  await help2.getByRole("menuitem", { name: "About Karvex" }).click();
  const about = page2.getByRole("dialog", { name: "About Karvex" });
  await about.getByText("version 0.22.6").waitFor();
  await about.getByText("73 & good DX").waitFor();
  await page2.mouse.click(10, 400);
  await about.waitFor({ state: "detached" });
  clean(page);
  clean(page2);
});

test("the closing overlay shows each close step as the core reports it", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const page = await seededPage(b);
  const tap = await tapBridge(page);
  await openFrame(page, k);

  const steps = (backup, upload) => [
    { id: "backup", label: "Backing up database", ...backup },
    { id: "extsvc-upload", label: "Uploading 3 QSO(s) to online logbooks", ...upload },
  ];
  tap.emit("shutdown:start", steps({ status: "pending" }, { status: "pending" }));
  const overlay = page.getByRole("dialog", { name: "Closing Karvex…" });
  await overlay.waitFor();
  const status = (id) => overlay.locator(`[data-step='${id}']`).getAttribute("data-status");
  assert.equal(await status("backup"), "pending");

  tap.emit("shutdown:update", steps({ status: "running" }, { status: "pending" }));
  await eventually(async () => (await status("backup")) === "running", { what: "backup running" });
  tap.emit("shutdown:update", steps({ status: "error", detail: "open /backups/karvex-2026.db: no space left on device" }, { status: "running" }));
  tap.emit("shutdown:done", steps(
    { status: "error", detail: "open /backups/karvex-2026.db: no space left on device" },
    { status: "done", detail: "3 uploaded" },
  ));
  await eventually(async () => (await status("extsvc-upload")) === "done", { what: "upload done" });
  assert.equal(await status("backup"), "error");
  await overlay.getByText("no space left on device").waitFor();
  await overlay.getByText("3 uploaded").waitFor();
  await page.screenshot({ path: await artifactPath("closing-overlay.png") });

  tap.emit("shutdown:start", []);
  await overlay.getByText("Nothing to do, exiting.").waitFor();
  clean(page);
});

test("a rendering failure shows the error screen and reaches the log", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const page = await seededPage(b);
  // A profile whose callsign is not text cannot be drawn.
  await tapBridge(page, { answer: { GetActiveProfile: { id: 1, name: "Home", callsign: { broken: true } } } });
  await page.goto(k.url);
  const screen = page.getByRole("alert").filter({ hasText: "Karvex hit an error and stopped drawing" });
  await screen.waitFor({ timeout: 30_000 });
  await screen.getByText("Your log is safe — this is the window, not the database.", { exact: false }).waitFor();
  await screen.getByRole("button", { name: "Copy the details" }).waitFor();
  await screen.getByRole("button", { name: "Reload the window" }).waitFor();
  await page.screenshot({ path: await artifactPath("error-screen.png") });

  const logPath = join(k.dir, "data", "karvex.log");
  // The page is built for production, where React names its errors by number.
  await eventually(async () => /ui render crash: .*React error #31/.test(await readFile(logPath, "utf8")), {
    what: `"ui render crash" in ${logPath}`,
  }).catch(async (e) => {
    throw new Error(`${e.message}\n${await readFile(logPath, "utf8").catch(() => "")}`);
  });
});

test("outside text is shown as text, never run as markup", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const hostile = `<img src=x onerror="window.__owned=1">`;
  const { json: active } = await api(k, "GetActiveProfile");
  const saved = await api(k, "SaveProfile", [{ ...active.result, callsign: hostile, name: "<b>Home</b>" }]);
  assert.ok(saved.json && !("error" in saved.json), JSON.stringify(saved.json));

  const page = await seededPage(b);
  const tap = await tapBridge(page);
  await openFrame(page, k);
  const switcher = page.getByTestId("profile-switcher");
  await switcher.waitFor();
  assert.match(await switcher.innerText(), /<img src=x onerror/i);
  await switcher.click();
  await page.getByRole("menu").getByText("<b>Home</b>").waitFor();
  await page.keyboard.press("Escape");

  tap.emit("toast", `<script>window.__owned=2</script><img src=y onerror="window.__owned=3">`);
  await page.getByRole("status").filter({ hasText: "<script>" }).waitFor();
  assert.equal(await page.evaluate(() => window.__owned), undefined);
  assert.equal(await page.locator("img").count(), 0);
  clean(page);
});

test("compact mode swaps the header for the strip and back", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const page = await seededPage(b);
  await openFrame(page, k);
  await page.getByRole("button", { name: "Compact mode (small always-on-top window)" }).click();
  await page.getByTestId("compact-strip").waitFor();
  assert.equal(await page.getByRole("tablist").count(), 0, "no tab area in compact mode");
  assert.equal(await page.getByTestId("status-bar").count(), 0);
  await page.getByRole("button", { name: "Exit compact mode" }).click();
  await page.getByRole("tablist").waitFor();
  clean(page);
});
