#!/usr/bin/env node
// Times the log grid on a large logbook, from the page's call to the rows on
// screen: the default view (500 rows), "Max" raised to 10,000, a quick
// search that fills a filtered view (10,000 rows), and scrolling through it.
// Not part of the test run:
//
//   node bench/page/grid.mjs <karvex> [<karvex_genlog>] [contacts]
//
// The logbook is made by karvex_genlog (the shared log generator) in a
// cache folder (KARVEX_BENCH_DATA, else the system's temporary folder) and
// copied into the program's data folder as its default logbook. Exits 1
// when a target is missed.
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { copyFile, mkdir } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { test } from "node:test";

import { api, browser, openFrame, seededPage, serve } from "../../tests/e2e/lib.mjs";

const [exe, genlogArg, countArg] = process.argv.slice(2);
if (!exe) {
  console.error("usage: node bench/page/grid.mjs <karvex> [<karvex_genlog>] [contacts]");
  process.exit(2);
}
process.env.KARVEX_BIN = resolve(exe);
const contacts = Number(countArg ?? 100_000);
const genlog = genlogArg ? resolve(genlogArg) : join(dirname(resolve(exe)), "..", "..", "bench", "karvex_genlog");

const TARGETS = { defaultView: 300, tenThousand: 2000, filtered: 2000 };

function makeLogbook() {
  const folder = process.env.KARVEX_BENCH_DATA ?? join(tmpdir(), "karvex-bench-data");
  const file = join(folder, `log-${contacts}.db`);
  // The generator leaves a file that already holds the contacts as it is.
  execFileSync(genlog, [file, String(contacts)], { stdio: "inherit" });
  return file;
}

// Marks, in the page, when each ListQSOFiltered call leaves and its answer
// arrives (the answers carry their id first).
function instrument() {
  const bench = { sends: [] };
  window.__bench = bench;
  const Orig = window.WebSocket;
  window.WebSocket = class extends Orig {
    constructor(...args) {
      super(...args);
      this.addEventListener("message", (ev) => {
        if (typeof ev.data !== "string") return;
        const m = /"id":(\d+)/.exec(ev.data.slice(0, 40));
        const s = m && bench.sends.find((x) => x.id === Number(m[1]));
        if (s && s.reply === undefined) {
          s.reply = performance.now();
          s.bytes = ev.data.length;
        }
      });
    }
    send(data) {
      try {
        const f = JSON.parse(data);
        if (f.op === "ListQSOFiltered") bench.sends.push({ id: f.id, t: performance.now(), limit: f.args[0]?.limit });
      } catch {
        // not a call
      }
      return super.send(data);
    }
  };
}

/**
 * Waits, frame by frame, for the call after the first `before` ones to be
 * answered and for the grid to show `rows` rows; gives the marks.
 */
function drawn(page, before, rows) {
  return page.evaluate(
    ({ before, rows }) =>
      new Promise((resolve, reject) => {
        const deadline = performance.now() + 60_000;
        const frame = () => {
          const s = window.__bench.sends[before];
          const line = document.querySelector("[data-count-line]")?.textContent ?? "";
          const shown = document.querySelectorAll("[data-grid=log] .ag-row").length > 0;
          if (s && s.reply !== undefined && shown && line.startsWith(`Showing ${rows.toLocaleString("en-US")} `)) {
            resolve({ send: s.t, reply: s.reply, drawn: performance.now(), bytes: s.bytes, limit: s.limit });
            return;
          }
          if (performance.now() > deadline) reject(new Error(`no ${rows} rows drawn; line: ${line}`));
          else requestAnimationFrame(frame);
        };
        requestAnimationFrame(frame);
      }),
    { before, rows },
  );
}

const sendCount = (page) => page.evaluate(() => window.__bench.sends.length);

function report(name, m, target) {
  const total = m.drawn - m.send;
  const ok = total <= target;
  console.log(
    `${name.padEnd(34)} ${total.toFixed(0).padStart(6)} ms  (core + transfer ${(m.reply - m.send).toFixed(0)} ms, ` +
      `page ${(m.drawn - m.reply).toFixed(0)} ms, ${(m.bytes / 1e6).toFixed(1)} MB)  target ${target} ms ${ok ? "ok" : "MISSED"}`,
  );
  return ok;
}

test(`log grid on ${contacts.toLocaleString("en-US")} contacts`, { timeout: 600_000 }, async (t) => {
  const logbook = makeLogbook();
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t, {
    prepare: async (dir) => {
      await mkdir(join(dir, "data"), { recursive: true });
      await copyFile(logbook, join(dir, "data", "logbook.db"));
    },
  });
  const count = await api(k, "CountQSO");
  console.log(`logbook: ${count.json?.result} contacts`);

  // The core alone, for comparison.
  for (const limit of [500, 10_000]) {
    const started = performance.now();
    const res = await api(k, "ListQSOFiltered", [{ limit }]);
    console.log(`core ListQSOFiltered limit ${limit}: ${(performance.now() - started).toFixed(0)} ms over HTTP (${(res.body.length / 1e6).toFixed(1)} MB)`);
  }

  const page = await seededPage(b, { "karvex.activeTab": "recent" });
  await page.addInitScript(instrument);
  let ok = true;

  await openFrame(page, k);
  ok = report("default view (500 rows)", await drawn(page, 0, 500), TARGETS.defaultView) && ok;

  let before = await sendCount(page);
  const max = page.getByRole("spinbutton", { name: "Max" });
  await max.fill("10000");
  await max.press("Enter");
  ok = report("Max 10,000", await drawn(page, before, 10_000), TARGETS.tenThousand) && ok;

  await max.fill("500");
  await max.press("Enter");
  await drawn(page, before + 1, 500);

  before = await sendCount(page);
  await page.getByRole("searchbox", { name: "Search callsign…" }).fill("A");
  ok = report("quick search (10,000 rows)", await drawn(page, before, 10_000), TARGETS.filtered) && ok;

  // Scrolling through the 10,000 rows: the longest gap between two frames.
  const grid = page.locator("[data-grid=log] .ag-root");
  const box = await grid.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.evaluate(() => {
    window.__frames = [];
    const tick = (ts) => {
      window.__frames.push(ts);
      if (window.__frames.length < 100_000 && !window.__stopFrames) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  const scrollStart = Date.now();
  for (let i = 0; i < 60; i++) {
    await page.mouse.wheel(0, 2400);
    await new Promise((r) => setTimeout(r, 16));
  }
  const frames = await page.evaluate(() => {
    window.__stopFrames = true;
    return window.__frames;
  });
  const gaps = frames.slice(1).map((f, i) => f - frames[i]);
  const longest = Math.max(...gaps);
  const stalls = gaps.filter((g) => g > 100).length;
  console.log(
    `scrolling 60 wheel steps in ${Date.now() - scrollStart} ms: ${frames.length} frames, longest gap ${longest.toFixed(0)} ms, ${stalls} gaps over 100 ms`,
  );
  const top = await page.evaluate(() => Math.max(0, ...[...document.querySelectorAll("[data-grid=log] *")].map((e) => e.scrollTop)));
  const firstRow = await page.evaluate(() =>
    Math.min(...[...document.querySelectorAll("[data-grid=log] .ag-row")].map((r) => Number(r.getAttribute("row-index")))),
  );
  console.log(`scrolled ${top} px, first row drawn: ${firstRow}`);

  if (!ok) process.exitCode = 1;
});

if (!existsSync(genlog)) {
  console.error(`no karvex_genlog at ${genlog}; name it as the second argument`);
  process.exit(2);
}
