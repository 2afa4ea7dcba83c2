#!/usr/bin/env node
// Times the QSL manager under a whole log's run: 100,000 candidates in its
// grid, then 50,000 "qslmgr:log" lines arriving in one burst. Measures the
// longest frame while the lines arrive (target under 100 ms) beside the
// longest frame of the same page idle for as long, and how long the view
// takes to answer a click at the end. Not part of the test run:
//
//   node bench/page/qsl_manager.mjs <karvex> [candidates] [lines]
//
// The candidates are the core's answer replaced on the page's socket, so no
// logbook of that size is needed; the lines go through the same socket as
// the core's events. Exits 1 when a target is missed.
import { resolve } from "node:path";
import { test } from "node:test";

import { browser, openFrame, seededPage, serve, sleep, tapBridge } from "../../tests/e2e/lib.mjs";

const [exe, candArg, linesArg] = process.argv.slice(2);
if (!exe) {
  console.error("usage: node bench/page/qsl_manager.mjs <karvex> [candidates] [lines]");
  process.exit(2);
}
process.env.KARVEX_BIN = resolve(exe);
const CANDIDATES = Number(candArg ?? 100_000);
const LINES = Number(linesArg ?? 50_000);
const TARGETS = { frameMs: 100, clickMs: 500 };

// Records the gap between animation frames until stopped.
function watchFrames() {
  const w = { gaps: [], last: performance.now(), on: true };
  window.__frames = w;
  const tick = (now) => {
    w.gaps.push(now - w.last);
    w.last = now;
    if (w.on) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
}
const stopFrames = () => {
  window.__frames.on = false;
  const g = window.__frames.gaps;
  return { max: Math.max(...g), frames: g.length };
};

test("QSL manager: 100,000 candidates and a burst of 50,000 log lines", { timeout: 600_000 }, async (t) => {
  const b = await browser(t);
  if (!b) throw new Error("no Chromium");
  const rows = Array.from({ length: CANDIDATES }, (_, i) => ({
    id: i + 1,
    callsign: `K${i % 10}${String.fromCharCode(65 + (i % 26))}${String.fromCharCode(65 + ((i / 26) % 26))}`,
    band: ["20m", "40m", "15m"][i % 3],
    mode: ["SSB", "CW", "FT8"][i % 3],
    qso_date: new Date(Date.UTC(2020, 0, 1) + i * 60_000).toISOString().slice(0, 19) + "Z",
    lotw_sent: "R",
  }));
  const k = await serve(t);
  const page = await seededPage(b);
  const tap = await tapBridge(page, { answer: { FindQSOsForUpload: rows } });
  await openFrame(page, k);
  await page.getByRole("menubar").getByRole("menuitem", { name: "Tools", exact: true }).click();
  await page.getByRole("menu").getByRole("menuitem", { name: "QSL Manager…" }).click();
  const view = page.locator("[data-view=qslmgr]");
  await view.waitFor();

  let t0 = Date.now();
  await view.locator("[data-qslmgr-search]").click();
  await view.locator("[data-qslmgr-count]").getByText(`${CANDIDATES} found · ${CANDIDATES} selected`).waitFor({ timeout: 120_000 });
  const searchMs = Date.now() - t0;
  console.error(`search of ${CANDIDATES}: ${searchMs} ms`);

  // The page idle for a while: the reference the burst is set beside.
  await page.evaluate(watchFrames);
  await sleep(3000);
  const idle = await page.evaluate(stopFrames);

  // The burst: the log is shown as by a run the view started.
  await view.locator("[data-qslmgr-download]").click();
  await view.locator("[data-qslmgr-log]").waitFor();
  await page.evaluate(watchFrames);
  t0 = Date.now();
  for (let i = 0; i < LINES; i++) tap.emit("qslmgr:log", `K${i} 20m SSB — ${i % 10 === 0 ? "FAILED: lotw: tqsl failed (code 8)" : "OK"}`);
  // The core's own lines of the download come in among them.
  await page.waitForFunction((n) => Number(document.querySelector("[data-qslmgr-log]")?.getAttribute("data-qslmgr-log")) >= n, LINES, {
    timeout: 300_000,
    polling: 100,
  });
  const burstMs = Date.now() - t0;
  console.error(`burst of ${LINES}: ${burstMs} ms`);
  const burst = await page.evaluate(stopFrames);

  // Usable at the end: the toggle answers and the grid comes back.
  t0 = Date.now();
  await view.locator("[data-qslmgr-toggle]").click();
  await view.locator("[data-qslmgr-toggle]").getByText("Log", { exact: true }).waitFor({ timeout: 60_000 });
  const clickMs = Date.now() - t0;

  const report = {
    candidates: CANDIDATES,
    lines: LINES,
    searchMs,
    idleLongestFrameMs: Math.round(idle.max),
    burstLongestFrameMs: Math.round(burst.max),
    burstFrames: burst.frames,
    burstMs,
    clickAfterMs: clickMs,
  };
  console.log(JSON.stringify(report, null, 2));
  const missed = [];
  if (burst.max > TARGETS.frameMs) missed.push(`longest frame ${Math.round(burst.max)} ms > ${TARGETS.frameMs} ms`);
  if (clickMs > TARGETS.clickMs) missed.push(`click after the burst ${clickMs} ms > ${TARGETS.clickMs} ms`);
  if (missed.length) {
    process.exitCode = 1;
    throw new Error(missed.join("; "));
  }
});
