// The downloaded reference lists on the real page: the entry strip's LoTW
// badge, the Super Check Partial panel, the propagation strip of the header
// and the lists' blocks in Preferences, General. The caches lie in the data
// folder before start; the public servers are never asked (the program is
// pointed at a closed local port), and the solar answer is played by the
// test through the page's socket.
import assert from "node:assert/strict";
import { mkdir, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";

import { browser, clean, eventually, openFrame, result, seededPage, serve, tapBridge } from "./lib.mjs";

const T = { timeout: 120_000 };

/** The date `days` days before now, YYYY-MM-DD in UTC. */
function daysAgo(days) {
  return new Date(Date.now() - days * 86_400_000).toISOString().slice(0, 10);
}

test("LoTW badge, Super Check Partial panel, propagation strip and the lists in General", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t, {
    prepare: async (dir) => {
      await mkdir(join(dir, "data"), { recursive: true });
      await writeFile(
        join(dir, "data", "lotw-user-activity.csv"),
        `Callsign,Date,Time\nQ1ABC,${daysAgo(2)},10:00:00\nQ2OLD,${daysAgo(20)},10:00:00\nQ3OLD,${daysAgo(100)},10:00:00\n`,
      );
      await writeFile(join(dir, "data", "MASTER.SCP"), "# test list\nQ1AB\nQ1ABC\nQ1ABD\nXQ1AB\n");
    },
  });
  await result(k, "SetScpEnabled", [true]);

  const page = await seededPage(b);
  const answer = {};
  const tap = await tapBridge(page, { answer });
  await openFrame(page, k);

  const callsign = page.locator("[data-entry-strip] input[name='callsign']");
  const badge = page.locator("[data-lotw-badge]");

  // The badge: its colour by the age of the last upload, its tooltip.
  await callsign.fill("q1abc");
  await badge.waitFor();
  assert.equal(await badge.getAttribute("data-lotw-badge"), "good");
  assert.equal(await badge.getAttribute("title"), `LoTW user — last upload ${daysAgo(2)} (2 days ago)`);
  for (const [call, tone] of [["Q2OLD", "warn"], ["XX/Q3OLD/P", "bad"]]) {
    await callsign.fill(call);
    await eventually(async () => (await badge.getAttribute("data-lotw-badge").catch(() => null)) === tone, { what: `${call} ${tone}` });
  }
  await callsign.fill("Q9NONE");
  await badge.waitFor({ state: "detached" });

  // A new list makes the strip ask again for the call already typed.
  const asked = tap.of("LoTWUserInfo").length;
  tap.emit("lotwusers:updated");
  await eventually(async () => tap.of("LoTWUserInfo").length > asked, { what: "LoTW asked again" });

  // The panel: partial and N+1 columns, the typed call highlighted, a click fills the field.
  const panel = page.locator("[data-scp-panel]");
  await callsign.fill("q1ab");
  await eventually(async () => (await panel.locator("[data-scp-column='partial'] [data-scp-call]").count()) === 4, { what: "partial matches" });
  assert.deepEqual(await panel.locator("[data-scp-column='partial'] [data-scp-call]").allTextContents(), ["Q1AB", "Q1ABC", "Q1ABD", "XQ1AB"]);
  assert.deepEqual(await panel.locator("[data-scp-column='nplus1'] [data-scp-call]").allTextContents(), ["Q1ABC", "Q1ABD", "XQ1AB"]);
  assert.match(await panel.locator("[data-scp-column='partial'] [data-scp-call='Q1AB']").getAttribute("class"), /bg-primary/);
  await panel.locator("[data-scp-column='nplus1'] [data-scp-call='Q1ABD']").click();
  assert.equal(await callsign.inputValue(), "Q1ABD");

  // The strip stays hidden while the feed's values are not valid (the feed
  // cannot be reached here); valid values show with their colours.
  const strip = page.locator("[data-solar-strip]");
  assert.equal(await strip.count(), 0);
  answer.GetSolarData = {
    sfi: "142", ssn: "60", a_index: "12", k_index: "5", xray: "B1", geomag_field: "MINOR STORM", aurora: "", muf: "",
    updated: "01 Jun 2024 1200 GMT", source: "feed", ok: true, fetched_at: "2024-06-01T12:00:00Z",
  };
  tap.emit("solar:update");
  await strip.waitFor();
  assert.equal(await strip.getAttribute("title"), "Propagation · 01 Jun 2024 1200 GMT");
  const tone = async (name) => (await strip.locator(`[data-solar='${name}'] span`).last().getAttribute("class")) ?? "";
  assert.match(await tone("sfi"), /text-success/);
  assert.equal(await tone("ssn"), "");
  assert.match(await tone("a"), /text-caution/);
  assert.match(await tone("k"), /text-danger/);
  assert.match((await strip.locator("[data-solar='geomag']").getAttribute("class")) ?? "", /text-danger/);

  // Preferences, General: the counts, and a failed download told as such.
  await page.getByRole("menubar").getByRole("menuitem", { name: "Edit", exact: true }).click();
  await page.getByRole("menu").getByRole("menuitem", { name: "Preferences…" }).click();
  const prefs = page.getByRole("dialog", { name: "Preferences" });
  await prefs.locator("nav").getByRole("button", { name: "General", exact: true }).click();
  const lotw = prefs.locator("[data-reflist='lotw']");
  await eventually(async () => (await lotw.locator("[data-reflist-count]").textContent()).startsWith("3 LoTW users"), { what: "LoTW count" });
  assert.match(await prefs.locator("[data-reflist='scp'] [data-reflist-count]").textContent(), /^4 callsigns/);
  assert.equal(await prefs.locator("[data-reflist-switch='scp']").isChecked(), true);
  await lotw.getByRole("button", { name: "Download now" }).click();
  await lotw.getByRole("alert").waitFor();
  assert.match(await lotw.getByRole("alert").textContent(), /^lotwusers: request failed: /);
  assert.match(await lotw.locator("[data-reflist-count]").textContent(), /^3 LoTW users/);

  // The switch turns the panel off.
  await prefs.locator("[data-reflist-switch='scp']").uncheck();
  await eventually(async () => (await result(k, "GetScpStatus")).enabled === false, { what: "switch stored" });
  clean(page);
});

