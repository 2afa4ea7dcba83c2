// Tools > Refresh cty.dat against the real program in its browser shell: the
// entry says "Refreshing cty.dat…" and stays disabled while the download
// runs, a failed download is told on the status line while the country file
// already loaded stays in use, and a refreshed file is told for 4 s.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readdirSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";

import { browser, clean, eventually, installStationCopy, onPath, openFrame, requirePeer, result, runtimeDir, seededPage, serveExe, silentPeer, tapBridge } from "./lib.mjs";

const run = promisify(execFile);

test("Refresh cty.dat: running, then the failure on the status line, the loaded file kept", { timeout: 120_000 }, async (t) => {
  if (!requirePeer(t, onPath("sqlite3"), "sqlite3")) return;
  const b = await browser(t);
  if (!b) return;
  const peer = await silentPeer(t);

  // The copy starts with the small test country file in its data folder; the
  // publisher is the silent peer.
  const { dir, exe } = await installStationCopy(t);
  await run("sqlite3", [
    join(dir, "data", "settings.db"),
    `INSERT INTO settings (key, value) VALUES ('dxcc.publisher_url', 'https://127.0.0.1:${peer.port}')`,
  ]);
  const k = await serveExe(t, exe, await runtimeDir(t));
  await k.waitForLine(/^Karvex: cty\.dat loaded — 9 entities$/);
  assert.equal((await result(k, "GetCtyDatInfo")).entities, 9);

  const page = await seededPage(b);
  // Filled at the end: the answer the page gets in place of the core's.
  const answer = {};
  await tapBridge(page, { answer });
  await openFrame(page, k);
  const tools = page.getByRole("menubar").getByRole("menuitem", { name: "Tools", exact: true });
  await tools.click();
  await page.getByRole("menu").getByRole("menuitem", { name: "Refresh cty.dat" }).click();

  // The download waits on the silent peer: the entry shows it running.
  await eventually(() => peer.connections() > 0, { what: "the download reaches the publisher" });
  await tools.click();
  const running = page.getByRole("menu").getByRole("menuitem", { name: "Refreshing cty.dat…" });
  await running.waitFor();
  assert.equal(await running.getAttribute("aria-disabled"), "true");
  await page.keyboard.press("Escape");

  // The publisher hangs up: the failure is told, without its address.
  peer.release();
  const status = page.getByRole("status");
  await eventually(async () => (await status.textContent())?.startsWith("cty.dat refresh failed: "), {
    what: "the failure on the status line",
    timeoutMs: 40_000,
  });
  const text = await status.textContent();
  assert.doesNotMatch(text, /127\.0\.0\.1|https:/, text);

  // The entry is back, the loaded file and its lookups stand, nothing is left behind.
  await tools.click();
  await page.getByRole("menu").getByRole("menuitem", { name: "Refresh cty.dat" }).waitFor();
  await page.keyboard.press("Escape");
  assert.equal((await result(k, "GetCtyDatInfo")).entities, 9);
  assert.equal((await result(k, "WorkedBefore", ["EA8ABC", 0])).dxcc, 29);
  assert.deepEqual(readdirSync(join(dir, "data")).filter((n) => /^cty-.*\.tmp$/.test(n)), []);

  // A refresh that succeeds (no publisher of this test is trusted, so the
  // page gets a success in place of the core's answer): its count for 4 s.
  answer.RefreshCtyDat = { path: join(dir, "data", "cty.dat"), entities: 346 };
  const before = peer.connections();
  await tools.click();
  await page.getByRole("menu").getByRole("menuitem", { name: "Refresh cty.dat" }).click();
  await eventually(() => peer.connections() > before, { what: "the second download reaches the publisher" });
  peer.release();
  await eventually(async () => (await status.textContent()) === "cty.dat refreshed — 346 entities loaded", {
    what: "the refreshed count on the status line",
    timeoutMs: 40_000,
  });
  await eventually(async () => (await status.count()) === 0, { what: "the count gone after 4 s", timeoutMs: 5_500 });
  clean(page);
});
