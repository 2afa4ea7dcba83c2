// The page as a new user meets it, against the real program: the start
// dialogs one after the other, a contact logged while the shared logbook is
// down, Escape in a dialog, entries of parts not built yet, the grid's own
// texts in French, dates typed in the chosen display, and the preferences
// found again when the browser shell comes back on another port.
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import net from "node:net";
import { test } from "node:test";

import { api, artifactPath, browser, clean, eventually, launch, localStorageOf, openFrame, requirePeer, result, seededPage, serve, serveExe, tapBridge } from "./lib.mjs";

const T = { timeout: 120_000 };



/** The page on the Recent QSOs tab with its grid drawn. */
async function logPage(b, k, storage = {}) {
  const page = await seededPage(b, { "karvex.activeTab": "recent", ...storage });
  await openFrame(page, k);
  await page.locator("[data-grid=log] .ag-root").waitFor();
  return page;
}

/**
 * Waits until the page has run the tasks queued so far (a socket message it
 * received among them), without its timers, which the test may hold still.
 */
async function taskRun(page) {
  for (let i = 0; i < 3; i++) {
    await page.evaluate(
      () =>
        new Promise((resolve) => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => resolve(undefined);
          channel.port2.postMessage(0);
        }),
    );
  }
}

function logRow(page, callsign) {
  return page.locator("[data-grid=log] .ag-row", {
    has: page.locator(".ag-cell[col-id=callsign]", { hasText: new RegExp(`^${callsign}$`) }),
  });
}

test("a passphrase and no language yet: language, then passwords, then station, one at a time and each by mouse", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const first = await serve(t, { station: false });
  await result(first, "SetPassphrase", ["correct horse"]);
  await first.stop();
  const k = await serveExe(t, first.exe, first.runtime);
  const page = await seededPage(b, { "karvex.lang": null });
  await openFrame(page, k);

  const language = page.getByRole("dialog", { name: "Choose your language" });
  await language.waitFor();
  assert.equal(await page.getByRole("dialog").count(), 1, "the language alone");
  await page.screenshot({ path: await artifactPath("walk-language-first.png") });
  // Playwright's click refuses an element that another layer covers or
  // that does not take the pointer, as the user's mouse would find it.
  await language.getByRole("button", { name: "English" }).click({ timeout: 30_000 });
  await language.waitFor({ state: "detached" });

  const unlock = page.getByRole("dialog", { name: "Unlock saved passwords" });
  await unlock.waitFor();
  assert.equal(await page.getByRole("dialog").count(), 1, "the passwords alone");
  await unlock.getByPlaceholder("Passphrase").click({ timeout: 30_000 });
  await page.keyboard.type("correct horse");
  await unlock.getByRole("button", { name: "Unlock" }).click({ timeout: 30_000 });
  await unlock.waitFor({ state: "detached" });
  assert.deepEqual(await result(k, "GetSecretStatus"), { has_passphrase: true, unlocked: true });

  const station = page.getByRole("dialog", { name: "Welcome to Karvex" });
  await station.waitFor();
  assert.equal(await page.getByRole("dialog").count(), 1, "the station alone");
  await station.locator("input[name=callsign]").click({ timeout: 30_000 });
  await page.keyboard.type("f4new");
  await station.locator("input[name=locator]").click({ timeout: 30_000 });
  await page.keyboard.type("jn18");
  await station.getByRole("button", { name: "Save and start" }).click({ timeout: 30_000 });
  await station.waitFor({ state: "detached" });
  assert.equal((await result(k, "GetActiveProfile")).callsign, "F4NEW");
  assert.equal(await page.getByRole("dialog").count(), 0);
  clean(page);
});

/** The test server's address from KARVEX_TEST_MYSQL ("user:password@host:port/database"). */
function testMySQL() {
  const m = /^([^:]+):([^@]*)@([^:/]+):(\d+)\/(.+)$/.exec(process.env.KARVEX_TEST_MYSQL ?? "");
  return m ? { user: m[1], password: m[2], host: m[3], port: Number(m[4]), database: m[5] } : null;
}

/**
 * A loopback relay in front of the database server, so that one test can
 * take "the server" away from the program without stopping the server the
 * other tests share. `cut()` drops every connection and stops listening.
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
  const cut = () =>
    new Promise((resolve) => {
      server.close(() => resolve());
      for (const s of sockets) s.destroy();
    });
  t.after(cut);
  return { port: server.address().port, cut };
}

// pauseNow stops the page's installed clock 100 ms from its present time.
// The clock goes on between reading it and pausing it, on a busy machine
// by more than any margin small enough to fire none of the page's timers:
// a pause that came too late is asked again from the new present.
async function pauseNow(page) {
  for (let attempt = 1; ; ++attempt) {
    try {
      return await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 100);
    } catch (e) {
      if (attempt >= 50 || !/fast-forward to the past/.test(e.message)) throw e;
    }
  }
}

test("a contact logged while the shared logbook is down: the operator sees the outbox toast", T, async (t) => {
  const server = testMySQL();
  if (!requirePeer(t, server, "MariaDB server (KARVEX_TEST_MYSQL)")) return;
  const b = await browser(t);
  if (!b) return;
  const via = await relay(t, server);
  const k = await serve(t);
  const settings = {
    ...server,
    host: "127.0.0.1",
    port: via.port,
    enabled: true,
    database: `karvex_walk_${randomBytes(4).toString("hex")}`,
  };
  assert.equal(await result(k, "SaveMySQLSettings", [settings]), null);
  assert.equal((await result(k, "GetDBConnectionInfo")).backend, "mysql");

  // The page's timers run on a clock the test stops: a toast held behind an
  // error on the status line would then never show.
  const page = await seededPage(b, { "karvex.activeTab": "recent" });
  await page.clock.install();
  const tap = await tapBridge(page);
  await openFrame(page, k);
  await page.locator("[data-grid=log] .ag-root").waitFor();
  await page.locator("[data-log-footer]").getByText("Showing 0 of 0").waitFor();
  await via.cut();

  const strip = page.locator("[data-entry-strip]");
  await strip.locator("input[name=callsign]").fill("EA3OUT");
  await pauseNow(page);
  const reloads = tap.of("ListQSOFiltered").length;
  await strip.getByRole("button", { name: "Log QSO" }).click();
  const area = page.locator("[data-message-kind]");
  // At once: it replaces the connection errors already on the status line.
  await area
    .filter({ hasText: "Database unreachable — QSO saved locally, will sync automatically" })
    .waitFor({ timeout: 30_000 })
    .catch(async (e) => {
      const shown = await area.textContent().catch(() => "(nothing)");
      throw new Error(`${e.message}\nmessage area: ${shown}\n${k.output()}`);
    });
  // The failed reload of the grid does not take the message area from it.
  await eventually(
    () => tap.of("ListQSOFiltered").length > reloads && tap.answers("ListQSOFiltered") === tap.of("ListQSOFiltered").length,
    { timeoutMs: 30_000, what: "the grid's reload answered" },
  );
  await taskRun(page);
  assert.equal(await area.getAttribute("data-message-kind"), "toast");
  assert.match(await area.textContent(), /QSO saved locally/);
  await page.clock.resume();
  await page.screenshot({ path: await artifactPath("walk-outbox-toast.png") });
  const pending = await result(k, "GetPendingQSOs");
  assert.deepEqual(
    pending.map((q) => q.callsign),
    ["EA3OUT"],
    "the contact waits in the outbox",
  );
});

test("Escape that closes a dialog leaves the typed callsign; with no dialog it clears the entry", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const page = await logPage(b, k);
  const call = page.locator("[data-entry-strip] input[name=callsign]");
  await call.fill("DL9ESC");

  await page.locator("[data-log-footer]").getByRole("button", { name: "Filters" }).click();
  const dialog = page.getByRole("dialog", { name: "QSO filter" });
  await dialog.waitFor();
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  assert.equal(await call.inputValue(), "DL9ESC", "the dialog's Escape is the dialog's alone");

  // Without a dialog, Escape clears the entry as before.
  await call.click();
  await page.keyboard.press("Escape");
  assert.equal(await call.inputValue(), "");
  clean(page);
});

test("entries of parts the core does not have yet are disabled, and come alive once it has their operations", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const names = await result(k, "ListOperations");
  const parts = ["UpdateQSOsFromCty", "UpdateQSOsFromQRZ", "UpdateQSOsFromClublog", "LookupCallsignFresh"];
  assert.ok(names.includes("AddQSO") && parts.every((p) => names.includes(p)), "the core lists what it has");
  // A core without the refresh and lookup operations, as the page sees it.
  const without = names.filter((n) => !parts.includes(n));
  await result(k, "AddQSO", [{ id: 0, callsign: "K1OPS", band: "20m", mode: "SSB", qso_date: "2024-05-01T10:00:00Z" }]);

  const check = async (listed, enabled) => {
    const page = await seededPage(b, { "karvex.activeTab": "recent" });
    if (listed) await tapBridge(page, { answer: { ListOperations: listed } });
    await openFrame(page, k);
    await logRow(page, "K1OPS").click({ button: "right" });
    const menu = page.locator("[data-qso-menu]");
    for (const label of ["Fix country & zones from cty.dat", "Update from the callsign databases", "Update from ClubLog (exceptions)"]) {
      assert.equal(await menu.getByRole("menuitem", { name: label }).isEnabled(), enabled, label);
    }
    await page.keyboard.press("Escape");
    await logRow(page, "K1OPS").dblclick();
    const editor = page.getByRole("dialog").filter({ has: page.locator("input[name=qso_start]") });
    assert.equal(await editor.getByRole("button", { name: "Fetch" }).isEnabled(), enabled, "the lookup button");
    await page.keyboard.press("Escape");
    await editor.waitFor({ state: "detached" });
    return page;
  };
  const page = await check(without, false);
  await page.screenshot({ path: await artifactPath("walk-disabled-entries.png") });
  // Every Tools entry has something behind it now: none is disabled.
  await page.getByRole("menubar").getByRole("menuitem", { name: "Tools", exact: true }).click();
  const toolsMenu = page.getByRole("menu");
  assert.equal(await toolsMenu.getByRole("menuitem", { name: "WinKeyer CW keyer" }).getAttribute("data-disabled"), null);
  assert.equal(await toolsMenu.getByRole("menuitem", { name: "Contest mode", exact: true }).getAttribute("data-disabled"), null);
  await page.keyboard.press("Escape");
  assert.doesNotMatch(await page.getByTestId("status-bar").textContent(), /unknown operation/);
  clean(page);

  await check(null, true);
});

test("the keyers and every settings section have their views: enabled, with no excuse", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const page = await seededPage(b);
  await openFrame(page, k);
  await page.getByRole("menubar").getByRole("menuitem", { name: "Tools", exact: true }).click();
  const tools = page.getByRole("menu");
  // The keyers have their panels: their entries are there to choose, with no excuse.
  for (const label of ["WinKeyer CW keyer", "Digital Voice Keyer"]) {
    const entry = tools.getByRole("menuitem", { name: label, exact: true });
    assert.equal(await entry.getAttribute("data-disabled"), null, label);
    assert.equal(await entry.getAttribute("title"), null, label);
  }
  assert.equal(await tools.getByRole("menuitem", { name: "CW decoder (RX audio)", exact: true }).getAttribute("data-disabled"), null);
  assert.equal(await tools.getByRole("menuitem", { name: "Find duplicates…" }).getAttribute("title"), null);
  assert.equal(await tools.getByRole("menuitem", { name: "Digital Voice Keyer", exact: true }).getAttribute("data-disabled"), null);
  await page.keyboard.press("Escape");

  await page.getByRole("menubar").getByRole("menuitem", { name: "Edit", exact: true }).click();
  await page.getByRole("menu").getByRole("menuitem", { name: "Preferences…" }).click();
  const nav = page.getByRole("dialog", { name: "Preferences" }).locator("nav");
  // Every hardware section has its settings now: none is disabled or excused.
  for (const label of [
    "CAT interface",
    "Rotator",
    "CW Keyer",
    "Ultrabeam / Steppir",
    "Antenna Genius",
    "Tuner Genius",
    "Amplifier",
    "Relay auto-control",
    "Audio devices & voice keyer",
  ]) {
    const section = nav.getByRole("button", { name: label, exact: true });
    assert.equal(await section.getAttribute("title"), null, label);
    assert.ok(await nav.getByRole("button", { name: label, exact: true }).isEnabled(), label);
  }
  clean(page);
});

test("in French the grid's own texts are French too", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const page = await logPage(b, k, { "karvex.lang": "fr" });
  await page.locator("[data-grid=log] .ag-overlay-no-rows-center").getByText("Aucune ligne à afficher").waitFor();
  assert.equal(await page.locator("[data-grid=log]").getByText("No Rows To Show").count(), 0);

  // The column filter of the callsign offers its operators in French.
  const header = page.locator("[data-grid=log] .ag-header-cell[col-id=callsign]");
  await header.hover();
  await header.locator(".ag-header-cell-filter-button, .ag-header-cell-menu-button").first().click();
  const filter = page.locator(".ag-filter");
  await filter.waitFor();
  assert.match(await filter.textContent(), /Contient/);
  assert.doesNotMatch(await filter.textContent(), /Contains/);
  await page.screenshot({ path: await artifactPath("walk-grid-french.png") });
  clean(page);
});

test("dates typed in the entry strip and the editor in the chosen date display, 24-hour UTC", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const page = await logPage(b, k, { "karvex.dateFormat": "fr" });
  const strip = page.locator("[data-entry-strip]");
  const start = strip.locator("input[name=start]");
  assert.equal(await start.getAttribute("placeholder"), "DD-MM-YYYY HH:MM");
  assert.equal(await start.getAttribute("type"), "text", "not the browser's own picker");

  // A US date in the French display is refused, not taken as "now".
  await strip.locator("input[name=callsign]").fill("F5DAT");
  await start.fill("07-30-2026 14:25");
  assert.equal(await start.getAttribute("aria-invalid"), "true");
  await strip.getByRole("button", { name: "Log QSO" }).click();
  await page.locator("[data-message-kind=status]").filter({ hasText: "DD-MM-YYYY HH:MM" }).waitFor();
  assert.deepEqual(await result(k, "ListQSO", [{}]), []);

  await start.fill("30-07-2026 21:05");
  assert.equal(await start.getAttribute("aria-invalid"), null);
  await strip.getByRole("button", { name: "Log QSO" }).click();
  const row = logRow(page, "F5DAT");
  await row.waitFor();
  const [q] = await result(k, "ListQSO", [{}]);
  assert.equal(q.qso_date, "2026-07-30T21:05:00Z");
  assert.equal(await row.locator(".ag-cell[col-id=qso_date]").textContent(), "30-07-2026 21:05");

  // The editor shows the same form; its QSL dates are typed the same way.
  await row.dblclick();
  const editor = page.getByRole("dialog", { name: "Edit QSO" });
  const editStart = editor.locator("input[name=qso_start]");
  assert.equal(await editStart.inputValue(), "30-07-2026 21:05");
  assert.equal(await editStart.getAttribute("type"), "text");
  await editStart.fill("31-07-2026 00:10");
  await editor.getByRole("tab", { name: "QSL Info" }).click();
  const sent = editor.locator("input[name=qsl_sent_date]");
  assert.equal(await sent.getAttribute("placeholder"), "DD-MM-YYYY");
  await sent.fill("02-08-2026");
  await page.screenshot({ path: await artifactPath("walk-dates-french.png") });
  await editor.getByRole("button", { name: "Save changes" }).click();
  await editor.waitFor({ state: "detached" });
  const saved = await result(k, "GetQSO", [q.id]);
  assert.equal(saved.qso_date, "2026-07-31T00:10:00Z");
  assert.equal(saved.qsl_sent_date, "20260802");
  clean(page);
});

/** A port nothing listens on now. */
function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

test("the browser shell back on another port keeps the language chosen before", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const first = await serve(t);
  const page = await seededPage(b, { "karvex.lang": null });
  await openFrame(page, first);
  await page.getByRole("dialog", { name: "Choose your language" }).getByRole("button", { name: "Français" }).click();
  await eventually(async () => (await result(first, "GetUIPref", ["karvex.lang"])) === "fr", { what: "the language in the settings" });
  await first.stop();

  // The same data on another port: another origin, so an empty local storage.
  const port = await freePort();
  assert.notEqual(port, first.port);
  const k = launch(t, first.exe, ["--serve", "--port", String(port)], { runtime: first.runtime });
  const [, url] = await k.waitForLine(/^Karvex: open (http:\/\/127\.0\.0\.1:(\d+)\/\?token=[0-9A-Za-z]+)\s*$/);
  assert.ok(url.includes(`:${port}/`), url);
  const again = await seededPage(b, { "karvex.lang": null });
  await openFrame(again, { url });
  await again.getByRole("menubar").getByRole("menuitem", { name: "Fichier" }).waitFor();
  assert.equal(await again.getByRole("dialog", { name: "Choose your language" }).count(), 0, "not asked again");
  assert.equal((await localStorageOf(again))["karvex.lang"], "fr");
  clean(again);
});
