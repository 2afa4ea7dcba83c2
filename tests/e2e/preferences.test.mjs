// The Preferences dialog against the real program: its save order, the
// storage sections (station, operating tree, profiles, lists, database and
// backup) and the outbox of a shared logbook, with a real MariaDB server
// behind a loopback relay where the server must go away.
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { existsSync } from "node:fs";
import net from "node:net";
import { join } from "node:path";
import { test } from "node:test";

import { api, artifactPath, browser, clean, eventually, openFrame, requirePeer, result, seededPage, serve, serveExe, tempDir } from "./lib.mjs";

const T = { timeout: 120_000 };

async function openPrefs(page, section) {
  await page.getByRole("menubar").getByRole("menuitem", { name: "Edit", exact: true }).click();
  await page.getByRole("menu").getByRole("menuitem", { name: "Preferences…" }).click();
  const prefs = page.getByRole("dialog", { name: "Preferences" });
  await prefs.getByRole("button", { name: "Save", exact: true }).and(prefs.locator(":enabled")).waitFor();
  if (section) await showSection(prefs, section);
  return prefs;
}

async function showSection(prefs, name) {
  await prefs.locator("nav").getByRole("button", { name, exact: true }).click();
  await prefs.locator("[data-section-panel] h3").filter({ hasText: name }).waitFor();
}

async function framePage(b, k) {
  const page = await seededPage(b);
  await openFrame(page, k);
  return page;
}

test("Save writes the sections in their order and stops at the first failure; Save and close closes after the notice", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const page = await framePage(b, k);
  const prefs = await openPrefs(page);
  await prefs.locator("[data-section-panel] h3").filter({ hasText: "Station Information" }).waitFor();

  // Lists (saved first), Station Information (second), backup (later).
  await showSection(prefs, "Bands");
  await prefs.getByPlaceholder("New band").fill(" 2200M ");
  await prefs.getByRole("button", { name: "Add", exact: true }).click();
  await showSection(prefs, "Database");
  await prefs.getByRole("spinbutton", { name: "Rotation (copies to keep)" }).fill("9");
  await showSection(prefs, "Station Information");
  const station = prefs.locator("[data-station-section]");
  await station.locator("input[name=operator]").fill(" f4op ");
  await station.locator("input[name=my_dxcc]").fill("1e30");

  await prefs.getByRole("button", { name: "Save", exact: true }).click();
  const message = prefs.locator("[data-settings-message]");
  await message.getByRole("alert").filter({ hasText: /my_dxcc.*out of range/ }).waitFor();
  assert.ok((await result(k, "GetListsSettings")).bands.includes("2200m"), "the lists, saved before the failure");
  assert.equal((await result(k, "GetActiveProfile")).operator, "", "the failing station is not saved");
  assert.equal((await result(k, "GetBackupSettings")).rotation, 5, "what comes after the failure is not saved");
  assert.ok(await prefs.isVisible(), "a failure keeps the dialog open");

  await station.locator("input[name=my_dxcc]").fill("227");
  // The notice is watched in the page itself: the test's own polling of the
  // page can lag by hundreds of milliseconds on a busy machine.
  await page.evaluate(() => {
    const w = /** @type {any} */ (window);
    w.noticeShownAt = 0;
    w.dialogClosedAt = 0;
    const watch = new MutationObserver(() => {
      const notice = document.querySelector("[data-settings-message]");
      if (!w.noticeShownAt && notice?.textContent?.includes("Settings saved.")) w.noticeShownAt = performance.now();
      if (w.noticeShownAt && !notice) {
        w.dialogClosedAt = performance.now();
        watch.disconnect();
      }
    });
    watch.observe(document.body, { childList: true, subtree: true, characterData: true });
  });
  await prefs.getByRole("button", { name: "Save and close" }).click();
  // The notice is seen by the page's own observer: a poll from here can miss
  // a notice that lives well under a second.
  await eventually(async () => !(await prefs.isVisible()), { timeoutMs: 30_000, what: "the dialog closing after Save and close" }).catch(async (e) => {
    throw new Error(`${e.message}; the dialog shows: ${await message.innerText().catch(() => "nothing")}`);
  });
  const { shown, gone } = await page.evaluate(() => {
    const w = /** @type {any} */ (window);
    return { shown: w.noticeShownAt > 0, gone: w.dialogClosedAt > 0 };
  });
  assert.ok(shown, "Save and close shows \"Settings saved.\"");
  assert.ok(gone, "the notice goes with the dialog, after it was shown");
  const p = await result(k, "GetActiveProfile");
  assert.deepEqual([p.operator, p.my_dxcc, p.callsign], ["F4OP", 227, "F4TST"]);
  assert.equal((await result(k, "GetBackupSettings")).rotation, 9);

  // "Save" keeps the dialog open and the notice goes away.
  const again = await openPrefs(page, "Confirmations");
  await again.locator("select[name=qsl_sent]").selectOption("Y");
  await again.getByRole("button", { name: "Save", exact: true }).click();
  await again.locator("[data-settings-message]").getByText("Settings saved.").waitFor();
  await again.locator("[data-settings-message='']").waitFor({ state: "attached", timeout: 30_000 });
  assert.ok(await again.isVisible());
  assert.equal((await result(k, "GetQSLDefaults")).qsl_sent, "Y");
  clean(page);
});

test("Station Information proposes the position of the locator: the first answer fills empty fields, later ones follow the typing", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  // Without a country file only the locator's centre, rounded to 3 decimals.
  assert.deepEqual(await result(k, "ComputeStationInfo", ["F4TST", "JN18EU"]), { country: "", dxcc: 0, cqz: 0, ituz: 0, lat: 48.854, lon: 2.375 });
  const active = await result(k, "GetActiveProfile");
  await result(k, "SaveProfile", [{ ...active, my_lat: 45.5 }]);

  const page = await framePage(b, k);
  const prefs = await openPrefs(page, "Station Information");
  const field = (name) => prefs.locator(`[data-station-section] input[name=${name}]`);
  await eventually(async () => (await field("my_lon").inputValue()) === "2.375", { what: "the longitude proposed" });
  assert.equal(await field("my_lat").inputValue(), "45.5", "a latitude set by hand survives the first answer");

  await field("my_grid").fill("jn18");
  await eventually(async () => (await field("my_lat").inputValue()) === "48.5", { what: "the latitude following the locator" });
  assert.equal(await field("my_lon").inputValue(), "3");
  await prefs.getByRole("button", { name: "Save and close" }).click();
  await prefs.waitFor({ state: "detached" });
  const p = await result(k, "GetActiveProfile");
  assert.deepEqual([p.my_grid, p.my_lat, p.my_lon], ["JN18", 48.5, 3]);
  clean(page);
});

test("the operating editor stores each change at once, the star moves a band's default, and the entry strip follows the band", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const page = await framePage(b, k);
  const prefs = await openPrefs(page, "Operating conditions");
  const editor = prefs.locator("[data-operating-section]");

  await editor.getByRole("button", { name: "Add rig" }).click();
  const rigName = editor.getByRole("textbox", { name: "Rig name" });
  assert.equal(await rigName.inputValue(), "New rig");
  await rigName.fill("IC-7300");
  await editor.getByRole("textbox", { name: "Power (W)" }).fill("100");
  await editor.getByRole("button", { name: "Save", exact: true }).click();
  const rig = editor.locator("[data-station='IC-7300']");
  await rig.waitFor();

  const addAntenna = async (name) => {
    await rig.getByRole("button", { name: "Add antenna" }).click();
    const field = editor.getByRole("textbox", { name: "Antenna name" });
    assert.equal(await field.inputValue(), "New antenna");
    await field.fill(name);
    await editor.getByRole("button", { name: "Save", exact: true }).click();
    const antenna = rig.locator(`[data-antenna='${name}']`);
    await antenna.waitFor();
    return antenna;
  };
  // The tick shows once the tree is read back, so it is clicked, not "checked".
  const tick = (antenna, band) => antenna.locator(`[data-band='${band}'] input[type=checkbox]`);
  const star = (antenna, band) => antenna.locator(`[data-band='${band}']`).getByRole("button", { name: `Default antenna for ${band}` });
  const stored = async () =>
    Object.fromEntries((await result(k, "ListOperatingTree"))[0].antennas.map((a) => [a.name, a.bands]));

  const dipole = await addAntenna("Dipole");
  await tick(dipole, "20m").click();
  await eventually(async () => JSON.stringify((await stored()).Dipole) === JSON.stringify([{ band: "20m", is_default: false }]), {
    what: "the tick stored at once",
  });
  await star(dipole, "20m").click();
  await eventually(async () => (await stored()).Dipole?.[0]?.is_default === true, { what: "the star stored at once" });

  const yagi = await addAntenna("Yagi");
  await tick(yagi, "20m").click();
  await star(yagi, "20m").waitFor();
  await star(yagi, "20m").click();
  await eventually(async () => (await star(dipole, "20m").getAttribute("aria-pressed")) === "false", { what: "the old star cleared in the tree" });
  assert.equal(await star(yagi, "20m").getAttribute("aria-pressed"), "true");
  const tree = await stored();
  assert.deepEqual([tree.Dipole, tree.Yagi], [[{ band: "20m", is_default: false }], [{ band: "20m", is_default: true }]]);
  await page.screenshot({ path: await artifactPath("preferences-operating.png") });

  // Deleting asks first.
  await dipole.getByRole("button", { name: "Delete" }).click();
  const ask = page.getByRole("dialog", { name: "Delete antenna" });
  await ask.getByText("Delete this antenna?").waitFor();
  await ask.getByRole("button", { name: "Delete" }).click();
  await dipole.waitFor({ state: "detached" });
  await prefs.getByRole("button", { name: "Cancel" }).click();
  await prefs.waitFor({ state: "detached" });

  // The entry strip takes rig, antenna and power from the band's default.
  const strip = page.locator("[data-entry-strip]");
  const band = strip.locator("select").first();
  const value = (name) => strip.locator(`input[name=${name}]`).inputValue();
  await band.selectOption("40m");
  await band.selectOption("20m");
  await eventually(async () => (await value("my_antenna")) === "Yagi", { what: "the 20m default in the strip" });
  assert.deepEqual([await value("my_rig"), await value("tx_pwr")], ["IC-7300", "100"]);
  await band.selectOption("40m");
  await eventually(async () => (await value("my_antenna")) === "", { what: "no default on 40m" });
  assert.deepEqual([await value("my_rig"), await value("tx_pwr")], ["", "100"], "the power typed before stays");
  clean(page);
});

test("profiles are made, activated and deleted at once, and Station Information follows the active one", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const page = await framePage(b, k);
  const prefs = await openPrefs(page, "Profiles");
  const section = prefs.locator("[data-profiles-section]");
  const button = (name) => section.getByRole("button", { name, exact: true });
  assert.equal(await button("Delete").isEnabled(), false, "the only profile cannot be deleted");
  assert.equal(await button("Set active").isEnabled(), false, "the active profile is already active");

  await button("New").click();
  const named = page.getByRole("dialog", { name: "New profile" });
  await named.getByRole("textbox", { name: "Profile name" }).fill("Portable");
  await named.getByRole("button", { name: "OK" }).click();
  await section.getByRole("option", { name: /Portable/ }).waitFor();
  assert.equal(await section.getByRole("option", { name: /Portable/ }).getAttribute("aria-selected"), "true");
  await button("Set active").click();
  await eventually(async () => (await result(k, "GetActiveProfile")).name === "Portable", { what: "the new profile active" });

  await showSection(prefs, "Station Information");
  const call = prefs.locator("[data-station-section] input[name=callsign]");
  // The section reloads the station once the switch has answered.
  await eventually(async () => (await call.inputValue()) === "", { what: "the new profile's empty station" });
  await call.fill("f4tst/p");
  await prefs.getByRole("button", { name: "Save", exact: true }).click();
  await prefs.locator("[data-settings-message]").getByText("Settings saved.").waitFor();
  const profiles = await result(k, "ListProfiles");
  assert.deepEqual(
    profiles.map((p) => [p.name, p.callsign, p.is_active]),
    [
      ["Portable", "F4TST/P", true],
      ["Default", "F4TST", false],
    ],
  );

  // Renaming the active profile is not undone by the next Save.
  await showSection(prefs, "Profiles");
  await section.getByRole("option", { name: /Portable/ }).click();
  await button("Rename").click();
  const rename = page.getByRole("dialog", { name: "Rename profile" });
  await rename.getByRole("textbox", { name: "Profile name" }).fill("Summit");
  await rename.getByRole("button", { name: "OK" }).click();
  await section.getByRole("option", { name: /Summit/ }).waitFor();
  await prefs.getByRole("button", { name: "Save", exact: true }).click();
  await prefs.locator("[data-settings-message]").getByText("Settings saved.").waitFor();
  assert.equal((await result(k, "GetActiveProfile")).name, "Summit");

  await section.getByRole("option", { name: /Default/ }).click();
  await button("Delete").click();
  await page.getByRole("dialog", { name: "Delete profile" }).getByRole("button", { name: "Delete" }).click();
  await section.getByRole("option", { name: /Default/ }).waitFor({ state: "detached" });
  assert.deepEqual((await result(k, "ListProfiles")).map((p) => p.name), ["Summit"]);
  clean(page);
});

test("Back up now saves the backup settings first, writes the copy and shows the new last run", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const folder = join(await tempDir(t), "nested", "backups");
  const page = await framePage(b, k);
  const prefs = await openPrefs(page, "Database");
  const block = prefs.locator("[data-backup-block]");
  await block.getByText("Last run: never").waitFor();
  await block.getByRole("textbox", { name: "Backup folder" }).fill(`  ${folder}  `);
  await block.getByRole("checkbox", { name: "ZIP backup (smaller file)" }).check();
  await block.getByRole("button", { name: "Back up now" }).click();
  const written = block.getByRole("status").filter({ hasText: /^Backup written to / });
  await written.waitFor({ timeout: 30_000 });
  const path = (await written.innerText()).replace(/^Backup written to /, "");
  // The answer names the last file written; the settings database's copy is always one of them.
  const day = path.match(/(\d{4}-\d{2}-\d{2})\.db\.zip$/)?.[1];
  assert.ok(day && path.startsWith(folder), `${path}: a zipped copy in the folder typed`);
  assert.ok(existsSync(path), "the copy is there");
  assert.ok(existsSync(join(folder, `karvex-${day}.db.zip`)), "the settings database's copy");
  await block.getByText(/^Last run: \d{4}-\d{2}-\d{2} \d{2}:\d{2} UTC$/).waitFor();
  const stored = await result(k, "GetBackupSettings");
  assert.deepEqual([stored.folder, stored.zip], [folder, true], "saved (trimmed) before the run");
  clean(page);
});

/** The test server's address from KARVEX_TEST_MYSQL ("user:password@host:port/database"). */
function testMySQL() {
  const m = /^([^:]+):([^@]*)@([^:/]+):(\d+)\/(.+)$/.exec(process.env.KARVEX_TEST_MYSQL ?? "");
  return m ? { user: m[1], password: m[2], host: m[3], port: Number(m[4]), database: m[5] } : null;
}

/**
 * A loopback relay in front of the database server that can take "the
 * server" away (`cut`: every connection dropped, the port closed) and bring
 * it back on the same port (`resume`), without touching the server that
 * other tests share.
 */
async function relay(t, target) {
  const sockets = new Set();
  const server = net.createServer((client) => {
    const upstream = net.connect(target.port, target.host);
    for (const s of [client, upstream]) {
      sockets.add(s);
      s.on("close", () => sockets.delete(s));
      s.on("error", () => {});
    }
    client.pipe(upstream).pipe(client);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const port = server.address().port;
  const cut = () =>
    new Promise((resolve) => {
      if (!server.listening) return resolve();
      server.close(() => resolve());
      for (const s of sockets) s.destroy();
    });
  const resume = () => new Promise((resolve) => server.listen(port, "127.0.0.1", resolve));
  t.after(cut);
  return { port, cut, resume };
}

const uniqueDatabase = () => `karvex_prefs_${randomBytes(4).toString("hex")}`;

test("the Database section warns of a logbook server lost at start, tests the server and switches the logbook", T, async (t) => {
  const server = testMySQL();
  if (!requirePeer(t, server, "MariaDB server (KARVEX_TEST_MYSQL)")) return;
  const b = await browser(t);
  if (!b) return;
  const via = await relay(t, server);
  const database = uniqueDatabase();
  const first = await serve(t);
  assert.equal(await result(first, "SaveMySQLSettings", [{ ...server, host: "127.0.0.1", port: via.port, enabled: true, database }]), null);
  await first.stop();
  await via.cut();

  // The next start cannot reach the server and runs on the local logbook.
  const k = await serveExe(t, first.exe, first.runtime);
  const page = await framePage(b, k);
  const prefs = await openPrefs(page, "Database");
  const section = prefs.locator("[data-database-section]");
  const warning = section.locator("[data-backend-fallback]");
  await warning.waitFor();
  assert.match(
    await warning.innerText(),
    /^MySQL is enabled but the connection failed at startup — Karvex is running on the local SQLite database\. \S/,
  );
  const form = section.locator("[data-mysql-form]");
  assert.equal(await form.locator("input[name=port]").inputValue(), String(via.port));
  assert.equal(await form.locator("input[name=password]").getAttribute("type"), "password", "the password stays masked");
  await page.screenshot({ path: await artifactPath("preferences-database-fallback.png") });

  // The real server: a wrong password fails with the server's word, the right one connects.
  const test = form.locator("[data-mysql-test]");
  await form.locator("input[name=port]").fill(String(server.port));
  await form.locator("input[name=password]").fill("not-the-password");
  await form.getByRole("button", { name: "Test & create database" }).click();
  await test.getByText(/^Failed: /).waitFor({ timeout: 30_000 });
  assert.ok(!(await test.innerText()).includes("not-the-password"), "the password is not shown in the error");
  await form.locator("input[name=password]").fill(server.password);
  await form.getByRole("button", { name: "Test & create database" }).click();
  await test.getByText("Connected — database ready ✓").waitFor({ timeout: 30_000 });

  await form.getByRole("button", { name: "Connect & use" }).click();
  await section.getByText("Logbook switched to MySQL ✓").waitFor({ timeout: 30_000 });
  await section.locator("[data-backend-active]").getByText("Active backend: MYSQL").waitFor();
  assert.equal(await warning.count(), 0, "the warning goes with the successful switch");
  assert.equal((await result(k, "GetDBConnectionInfo")).label, `127.0.0.1:${server.port}/${database}`);
  // The status bar follows the logbook change.
  await page.getByText(`127.0.0.1:${server.port}/${database}`).first().waitFor();

  await section.getByRole("radio", { name: "SQLite — local file" }).check();
  await section.getByText("Logbook switched to local SQLite ✓").waitFor();
  await section.locator("[data-backend-active]").getByText("Active backend: SQLITE").waitFor();
  assert.equal((await result(k, "GetDBConnectionInfo")).backend, "sqlite");
  clean(page);
});

test("contacts parked while the shared logbook is down: badge, panel and Retry now", T, async (t) => {
  const server = testMySQL();
  if (!requirePeer(t, server, "MariaDB server (KARVEX_TEST_MYSQL)")) return;
  const b = await browser(t);
  if (!b) return;
  const via = await relay(t, server);
  const k = await serve(t);
  const settings = { ...server, host: "127.0.0.1", port: via.port, enabled: true, database: uniqueDatabase() };
  assert.equal(await result(k, "SaveMySQLSettings", [settings]), null);
  const page = await framePage(b, k);
  assert.equal(await page.locator("[data-outbox]").count(), 0, "no badge while nothing waits");

  await via.cut();
  const { json } = await api(k, "AddQSO", [{ id: 0, callsign: "EA3OUT", band: "20m", mode: "SSB", qso_date: "2024-05-01T10:04:30Z" }]);
  assert.deepEqual(json, { result: -1 }, "parked in the outbox");
  const badge = page.getByRole("button", { name: "1 QSO(s) waiting — the database is unreachable" });
  await badge.waitFor();
  assert.equal(await badge.getAttribute("title"), "1 QSO(s) waiting — the database is unreachable");

  await badge.click();
  const panel = page.locator("[data-outbox-panel]");
  await panel.getByText("Offline — 1 QSO(s) waiting").waitFor();
  await panel.getByText("Saved to a local file, nothing is lost.", { exact: false }).waitFor();
  assert.match(await panel.locator("[data-outbox-qso=EA3OUT]").innerText(), /EA3OUT\s+20m\s+SSB\s+2024-05-01 10:04/);
  assert.match(await panel.innerText(), /karvex-pending\.adi/);
  await page.screenshot({ path: await artifactPath("outbox-panel.png") });

  const area = page.locator("[data-message-kind]");
  await panel.getByRole("button", { name: "Retry now" }).click();
  await area.filter({ hasText: "Database still unreachable — your QSOs are safe" }).waitFor({ timeout: 30_000 });
  assert.equal((await result(k, "GetOfflineStatus")).pending, 1);

  await via.resume();
  // On a loaded machine the first attempt after the link comes back can still
  // find the server slow to accept; the operator then clicks again.
  const added = area.filter({ hasText: "1 QSO(s) added to the logbook" });
  await eventually(
    async () => {
      await panel.getByRole("button", { name: "Retry now" }).click();
      return added.waitFor({ timeout: 10_000 }).then(
        () => true,
        () => false,
      );
    },
    { timeoutMs: 90_000, what: "the parked contact stored after Retry now" },
  );
  await panel.getByText("Nothing waiting.").waitFor();
  await panel.getByText("Offline — 0 QSO(s) waiting").waitFor();
  assert.equal(await result(k, "CountQSO"), 1, "the contact reached the server");
  clean(page);
});
