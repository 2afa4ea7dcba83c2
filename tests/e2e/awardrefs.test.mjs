// The award reference lists on the real page: the Tools entry that
// downloads the four online lists, and the first-run dialog's button. The
// publishers are never reached: the first list is asked of a local peer that
// never answers (to see the download running), the others of a closed port.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { join } from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";

import { browser, eventually, installStationCopy, onPath, openFrame, requirePeer, runtimeDir, seededPage, serve, serveExe, silentPeer } from "./lib.mjs";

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
