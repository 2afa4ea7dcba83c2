// The "US Counties" section of the preferences against the real program:
// the table's size and date, the download button held while an import runs
// (its stage and percentage shown) and given back with the failure when the
// download host hangs up, and the repair of logged contacts with its totals.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";

import { browser, clean, eventually, installStationCopy, onPath, openFrame, requirePeer, result, runtimeDir, seededPage, serveExe, silentPeer } from "./lib.mjs";

const run = promisify(execFile);

test("US Counties: status, a download held then failed, and the repair of contacts", { timeout: 120_000 }, async (t) => {
  if (!requirePeer(t, onPath("sqlite3"), "sqlite3")) return;
  const b = await browser(t);
  if (!b) return;
  const peer = await silentPeer(t);

  // Both download hosts are the silent peer.
  const { dir, exe } = await installStationCopy(t);
  const data = join(dir, "data");
  const host = `https://127.0.0.1:${peer.port}`;
  await run("sqlite3", [
    join(data, "settings.db"),
    `INSERT INTO settings (key, value) VALUES ('uls.geonames_base_url', '${host}'), ('uls.fcc_base_url', '${host}')`,
  ]);
  const k = await serveExe(t, exe, await runtimeDir(t));
  const id = await result(k, "AddQSO", [
    { callsign: "W1AW", qso_date: "2026-12-01T10:00:00Z", band: "20m", mode: "CW", dxcc: 291, cnty: "MA,Essex", state: "MA" },
  ]);
  // The contact was logged while the table was empty; now it gets one call.
  await run("sqlite3", [
    join(data, "uls.db"),
    "INSERT INTO uls_callsign VALUES ('W1AW','MA','Middlesex','FN42ki');" +
      "INSERT INTO uls_meta VALUES ('updated_at','2026-11-30T08:00:00-05:00');",
  ]);

  const page = await seededPage(b);
  await openFrame(page, k);
  await page.getByRole("menubar").getByRole("menuitem", { name: "Edit", exact: true }).click();
  await page.getByRole("menu").getByRole("menuitem", { name: "Preferences…" }).click();
  const prefs = page.getByRole("dialog", { name: "Preferences" });
  await prefs.locator("[data-section=uscounties]").click();
  const section = prefs.getByTestId("uscounties-section");
  await eventually(async () => (await section.getByTestId("uls-count").textContent()) === "1", { what: "the count" });
  assert.equal(await section.getByTestId("uls-updated").textContent(), "2026-11-30T08:00:00-05:00");

  // The download waits on the silent peer: the button is held, the stage shown.
  await section.getByRole("button", { name: "Download county database" }).click();
  await eventually(() => peer.connections() > 0, { what: "the download reaches the host" });
  const held = section.getByRole("button", { name: "Downloading…" });
  assert.equal(await held.isDisabled(), true);
  await eventually(async () => (await section.getByTestId("uls-progress").textContent())?.includes("Downloading ZIP crosswalk — 0%"), {
    what: "the stage and percentage",
  });

  // The host hangs up: one failure, the button back, the table unchanged.
  peer.release();
  await eventually(async () => (await section.getByRole("alert").textContent())?.startsWith("download GeoNames: "), {
    what: "the failure",
    timeoutMs: 40_000,
  });
  assert.equal(await section.getByRole("button", { name: "Download county database" }).isDisabled(), false);
  assert.equal(await section.getByTestId("uls-count").textContent(), "1");
  assert.equal((await result(k, "ULSStatus")).updated_at, "2026-11-30T08:00:00-05:00");
  assert.equal(existsSync(join(data, "karvex_geonames_us.zip")), false);

  // The repair: the contact keeps its county (no county list is installed)
  // and gains the table's locator.
  await section.getByRole("button", { name: "Fill counties of logged contacts" }).click();
  await section.getByText("1 US contacts examined, 0 counties and 1 locators set.").waitFor();
  const q = await result(k, "GetQSO", [id]);
  assert.equal(q.grid, "FN42ki");
  assert.equal(q.cnty, "MA,Essex");
  clean(page);
});
