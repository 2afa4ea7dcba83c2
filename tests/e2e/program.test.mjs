// The program's own upkeep in the page, against the real program: the notes
// of what is new, the update banner and the About dialog's check against a
// local release feed, the Autostart section and the usage statistics switch.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { readFile, writeFile, chmod } from "node:fs/promises";
import http from "node:http";
import { join } from "node:path";
import { test } from "node:test";

import { artifactPath, browser, clean, defer, eventually, forgetRefusedReconnects, openFrame, result, seededPage, serve, serveExe, settled, tapBridge, tempDir } from "./lib.mjs";

const T = { timeout: 90_000 };

/** Stops a served copy, writes global settings into its database, and serves it again. */
async function withGlobals(t, k, globals) {
  await k.stop();
  const db = join(k.dir, "data", "settings.db");
  const sql = Object.entries(globals)
    .map(([key, value]) => `INSERT INTO settings(key, value) VALUES('${key}', '${value}') ON CONFLICT(key) DO UPDATE SET value = excluded.value;`)
    .join("\n");
  execFileSync("sqlite3", [db], { input: sql });
  return serveExe(t, k.exe, k.runtime);
}

async function openMenu(page, name) {
  await page.getByRole("menubar").getByRole("menuitem", { name, exact: true }).click();
  return page.getByRole("menu");
}

/** A release feed on the loopback address, answering one release record. */
async function releaseFeed(t, record) {
  const server = http.createServer((req, res) => {
    if (req.url !== "/releases/latest") {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify(record));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  defer(t, () => new Promise((resolve) => server.close(resolve)));
  return `http://127.0.0.1:${server.address().port}`;
}

test("what is new since the last run shows once, in either language; Help shows the whole log", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await withGlobals(t, await serve(t), { "changelog.last_seen_version": "0.22.4" });
  const page = await seededPage(b);
  await openFrame(page, k);

  const dialog = page.getByRole("dialog", { name: "What's new" });
  await dialog.waitFor();
  assert.deepEqual(await dialog.locator("[data-whatsnew-version]").evaluateAll((els) => els.map((e) => e.dataset.whatsnewVersion)), ["0.22.5"]);
  const firstLine = dialog.locator("li").first();
  assert.match(await firstLine.innerText(), /browser shell reuses the port/);
  await dialog.getByRole("radio", { name: "fr" }).click();
  assert.match(await firstLine.innerText(), /mode navigateur reprend le port/);
  await page.screenshot({ path: await artifactPath("whats-new.png") });
  await dialog.getByRole("button", { name: "Got it" }).click();
  await dialog.waitFor({ state: "detached" });

  // Seen: the next start shows nothing, and the setting moved to this version.
  const again = await seededPage(b);
  const tap = await tapBridge(again);
  await openFrame(again, k);
  await again.getByRole("menubar").waitFor();
  // The start dialogs are decided on these answers: once all are in and the
  // page has drawn them, a dialog that was coming would be there.
  const startQuestions = ["GetWhatsNew", "GetStationSettings", "GetSecretStatus"];
  await eventually(() => startQuestions.every((op) => tap.answers(op) >= 1), { timeoutMs: 30_000, what: "the start questions answered" });
  await settled(again);
  assert.equal(await again.getByRole("dialog").count(), 0);

  await (await openMenu(again, "Help")).getByRole("menuitem", { name: "What's new" }).click();
  const all = again.getByRole("dialog", { name: "What's new" });
  await all.waitFor();
  assert.deepEqual(await all.locator("[data-whatsnew-version]").evaluateAll((els) => els.map((e) => e.dataset.whatsnewVersion)), [
    "0.22.5",
    "0.22.4",
    "0.22.3",
  ]);
  clean(page);
  clean(again);
});

test("an empty change log gives a toast instead of an empty dialog", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const page = await seededPage(b);
  await tapBridge(page, { answer: { GetChangelog: [] } });
  await openFrame(page, k);
  await (await openMenu(page, "Help")).getByRole("menuitem", { name: "What's new" }).click();
  await page.getByText("No changelog available for this version yet.").waitFor();
  assert.equal(await page.getByRole("dialog").count(), 0);
  clean(page);
});

test("a newer release opens the banner; a refused download shows its error with Retry; About finds it too", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const feed = await releaseFeed(t, {
    tag_name: "v0.23.0",
    html_url: "https://example.org/release",
    assets: [{ name: "karvex.exe", browser_download_url: "http://127.0.0.1:9/karvex.exe", digest: "sha256:" + "0".repeat(64) }],
  });
  const k = await withGlobals(t, await serve(t), { "update.feed_url": `${feed}/releases/latest` });
  const page = await seededPage(b);
  await openFrame(page, k);

  const banner = page.locator("[data-update-banner]");
  await banner.waitFor();
  assert.match(await banner.innerText(), /Karvex v0\.23\.0 available/);
  assert.match(await banner.innerText(), /You're on v0\.22\.6\./);
  await page.screenshot({ path: await artifactPath("update-banner.png") });

  // The core downloads only over HTTPS: the plain address is refused and nothing changes.
  await banner.getByRole("button", { name: "Update now" }).click();
  await page.locator("[data-update-banner='failed']").waitFor();
  assert.equal(await banner.locator("[data-update-error]").innerText(), "download: the address is not https");
  assert.ok(await banner.getByRole("button", { name: "Retry" }).isVisible());
  assert.ok(await banner.getByRole("button", { name: "Open page" }).isVisible());
  assert.ok(existsSync(k.exe));
  assert.ok(!existsSync(`${k.exe}.old`));

  // "Later" closes it; the About dialog's own check finds the release.
  await page.locator("[data-update-banner] button[aria-label='Dismiss']").click();
  await banner.waitFor({ state: "detached" });
  await (await openMenu(page, "Help")).getByRole("menuitem", { name: "About Karvex" }).click();
  await page.getByRole("button", { name: "Update available: v0.23.0 — download" }).waitFor();
  await banner.waitFor();
  clean(page);
});

test("About says so when no update feed is configured, and when the feed cannot be reached", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const page = await seededPage(b);
  await openFrame(page, k);
  const about = async () => {
    await (await openMenu(page, "Help")).getByRole("menuitem", { name: "About Karvex" }).click();
    const line = page.locator("[data-about-update]:not([data-about-update='checking'])");
    await line.waitFor();
    const text = await line.innerText();
    await page.keyboard.press("Escape");
    return text;
  };
  assert.equal(await about(), "No update feed is configured");
  // The same program started again with a feed nobody answers on. From the
  // stop until the page has left for the new run's frame, the page's
  // reconnects to the stopped run fail; the new frame's start-up mark says
  // the old page is gone, so nothing after it is forgiven.
  const stopping = page.problems.length;
  const again = await withGlobals(t, k, { "update.feed_url": "http://127.0.0.1:1/releases/latest" });
  await openFrame(page, again);
  forgetRefusedReconnects(page, k, stopping);
  assert.equal(await about(), "Could not check for updates");
  clean(page);
});

test("Autostart: entries of the profile, launched by hand, changed at once; the statistics switch", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const dir = await tempDir(t);
  const script = join(dir, "companion.sh");
  await writeFile(script, `#!/bin/sh\necho "$@" > "${join(dir, "started")}"\n`);
  await chmod(script, 0o755);
  const missing = join(dir, "gone.exe");
  assert.equal(
    await result(k, "SaveAutostartPrograms", [
      [
        { id: "a", name: "Companion", path: script, args: '--band "20 m"', enabled: false },
        { id: "b", name: "Gone", path: missing, args: "", enabled: true },
      ],
    ]),
    null,
  );

  const page = await seededPage(b);
  await openFrame(page, k);
  await (await openMenu(page, "Edit")).getByRole("menuitem", { name: "Preferences…" }).click();
  const prefs = page.getByRole("dialog", { name: "Preferences" });
  await prefs.locator("[data-section='autostart']").click();
  const first = prefs.locator("[data-autostart-entry='a']");
  await first.waitFor();

  await first.getByRole("button", { name: "Launch" }).click();
  assert.equal(await first.locator("[data-autostart-line]").innerText(), "✓ launched");
  await eventually(async () => (await readFile(join(dir, "started"), "utf8").catch(() => "")) === "--band 20 m\n", { what: "the companion's start" });
  const second = prefs.locator("[data-autostart-entry='b']");
  await second.getByRole("button", { name: "Launch" }).click();
  assert.equal(await second.locator("[data-autostart-line]").innerText(), "✗ executable not found");

  await first.getByRole("checkbox", { name: "Launch at startup" }).check();
  await second.getByRole("button", { name: "Remove" }).click();
  await eventually(async () => {
    const list = await result(k, "GetAutostartPrograms");
    return list.length === 1 && list[0].enabled === true;
  }, { what: "the stored list" });
  await page.screenshot({ path: await artifactPath("autostart.png") });

  await prefs.locator("[data-section='general']").click();
  const stats = prefs.locator("[data-telemetry]");
  await eventually(async () => (await stats.isEnabled()) && (await stats.isChecked()), { what: "the switch's answer" });
  await stats.uncheck();
  await eventually(async () => (await result(k, "GetTelemetryEnabled")) === false, { what: "the switch stored" });
  clean(page);
});
