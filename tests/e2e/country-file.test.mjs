// Tools > Refresh cty.dat against the real program in its browser shell: the
// entry says "Refreshing cty.dat…" and stays disabled while the download
// runs, a failed download is told on the status line while the country file
// already loaded stays in use, and a refreshed file is told for 4 s. The
// publisher is a local HTTPS server under an authority of the test's own,
// which the program trusts through SSL_CERT_FILE.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";

import { TEST_CTY_DAT, browser, clean, eventually, httpsStub, installStationCopy, onPath, openFrame, requirePeer, result, runtimeDir, seededPage, serveExe } from "./lib.mjs";

const run = promisify(execFile);

test("Refresh cty.dat: running, then the failure on the status line, the loaded file kept", { timeout: 120_000 }, async (t) => {
  if (!requirePeer(t, onPath("sqlite3"), "sqlite3")) return;
  const b = await browser(t);
  if (!b) return;
  // The publisher holds the first download until the test hangs up on it,
  // and serves the next one the test file with one entity more.
  const refreshed =
    "Null Island:              01:  01:  AF:    0.00:     0.00:     0.0:  XZ:\n    XZ;\n" + readFileSync(TEST_CTY_DAT, "latin1");
  const held = [];
  let serve = false;
  const publisher = await httpsStub(t, (req, res) => {
    if (req.url !== "/cty/cty.dat") return void res.writeHead(404).end();
    if (!serve) return void held.push(res);
    res.writeHead(200, { "content-type": "text/plain" }).end(Buffer.from(refreshed, "latin1"));
  });
  if (!publisher) return;
  const hangUp = () => held.splice(0).forEach((res) => res.socket?.destroy());

  // The copy starts with the small test country file in its data folder.
  const { dir, exe } = await installStationCopy(t);
  await run("sqlite3", [
    join(dir, "data", "settings.db"),
    `INSERT INTO settings (key, value) VALUES ('dxcc.publisher_url', '${publisher.url}')`,
  ]);
  const k = await serveExe(t, exe, await runtimeDir(t), { SSL_CERT_FILE: publisher.caFile });
  await k.waitForLine(/^Karvex: cty\.dat loaded — 9 entities$/);
  assert.equal((await result(k, "GetCtyDatInfo")).entities, 9);

  const page = await seededPage(b);
  await openFrame(page, k);
  const tools = page.getByRole("menubar").getByRole("menuitem", { name: "Tools", exact: true });
  await tools.click();
  await page.getByRole("menu").getByRole("menuitem", { name: "Refresh cty.dat" }).click();

  // The download waits on the publisher: the entry shows it running.
  await eventually(() => held.length > 0, { what: "the download reaches the publisher" });
  await tools.click();
  const running = page.getByRole("menu").getByRole("menuitem", { name: "Refreshing cty.dat…" });
  await running.waitFor();
  assert.equal(await running.getAttribute("aria-disabled"), "true");
  await page.keyboard.press("Escape");

  // The publisher hangs up: the failure is told, without its address.
  hangUp();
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

  // A refresh that succeeds: its count for 4 s, and the new file in use.
  serve = true;
  await tools.click();
  await page.getByRole("menu").getByRole("menuitem", { name: "Refresh cty.dat" }).click();
  await eventually(async () => (await status.textContent()) === "cty.dat refreshed — 10 entities loaded", {
    what: "the refreshed count on the status line",
    timeoutMs: 40_000,
  });
  assert.equal(publisher.requests.length, 2);
  assert.equal((await result(k, "GetCtyDatInfo")).entities, 10);
  assert.equal(readFileSync(join(dir, "data", "cty.dat"), "latin1"), refreshed);
  await eventually(async () => (await status.count()) === 0, { what: "the count gone" });
  clean(page);
});
