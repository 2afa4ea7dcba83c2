// The start of the real program on the generated log of 1M contacts, through
// its browser shell: the time from starting the program to the answer of its
// first page of contacts (ListQSO, 500 rows), beside the sqlite3 shell
// opening the same file and reading the same page, in turns in the same run.
// Three starts are timed:
//   fresh: a data folder of its own, made by this start;
//   warm:  the same folder started again;
//   stale: a warm start whose planner statistics were gathered when the log
//          was smaller by a third (the program gathers them again).
// Reports each start's seconds and its ratio to sqlite3 (min/median/max).
//
//   KARVEX_BIN=build-rel/src/main/karvex KARVEX_BENCH_DATA=build-rel/bench-data \
//     node bench/startup/first_page.mjs [runs, 5 by default]
import { execFileSync } from "node:child_process";
import { mkdir, link } from "node:fs/promises";
import { join } from "node:path";
import { performance } from "node:perf_hooks";

import { installCopy, result, runtimeDir, serveExe } from "../../tests/e2e/lib.mjs";

const runs = Number(process.argv[2] ?? 5);
const source = join(process.env.KARVEX_BENCH_DATA ?? "build-rel/bench-data", "log-1000000.db");
const page = "SELECT * FROM qso ORDER BY qso_date DESC, id DESC LIMIT 500";

const cleanups = [];
const t = { after: (fn) => cleanups.push(fn) };

function sqlite3(file, sql) {
  return execFileSync("sqlite3", [file, sql], { maxBuffer: 64 << 20 }).toString();
}

// The reference: sqlite3 opening the file and reading the page.
function reference(file) {
  const t0 = performance.now();
  sqlite3(file, page);
  return (performance.now() - t0) / 1000;
}

// One start to the first page, then a close through the page's road.
async function start(exe, runtime) {
  const t0 = performance.now();
  const k = await serveExe(t, exe, runtime);
  const rows = await result(k, "ListQSO", [{ limit: 500 }]);
  const seconds = (performance.now() - t0) / 1000;
  if (!Array.isArray(rows) || rows.length !== 500) throw new Error("the first page is not 500 contacts");
  await k.stop();
  return seconds;
}

// A copy of the program with the generated log as its logbook (a hard link:
// the program's own statistics refresh leaves it as it was).
async function install() {
  const { dir, exe } = await installCopy(t, async (d) => {
    await mkdir(join(d, "data"), { recursive: true });
    await link(source, join(d, "data", "logbook.db"));
  });
  return { exe, file: join(dir, "data", "logbook.db"), runtime: await runtimeDir(t) };
}

function makeStale(file) {
  sqlite3(file, "UPDATE sqlite_stat1 SET stat = '666666' || substr(stat, instr(stat, ' ')) WHERE tbl = 'qso'");
}

function report(name, pairs) {
  const ratios = pairs.map(([p, r]) => p / r).sort((a, b) => a - b);
  const secs = pairs.map(([p]) => p).sort((a, b) => a - b);
  const mid = (v) => v[Math.floor(v.length / 2)];
  console.log(
    `${name.padEnd(6)} program ${secs[0].toFixed(3)}/${mid(secs).toFixed(3)}/${secs.at(-1).toFixed(3)} s` +
      `  ratio to sqlite3 ${ratios[0].toFixed(1)}/${mid(ratios).toFixed(1)}/${ratios.at(-1).toFixed(1)} (min/median/max)`,
  );
}

try {
  const fresh = [], warm = [], stale = [];
  for (let i = 0; i < runs; ++i) {
    const copy = await install();
    fresh.push([await start(copy.exe, copy.runtime), reference(copy.file)]);
    warm.push([await start(copy.exe, copy.runtime), reference(copy.file)]);
    makeStale(copy.file);
    stale.push([await start(copy.exe, copy.runtime), reference(copy.file)]);
  }
  report("fresh", fresh);
  report("warm", warm);
  report("stale", stale);
} finally {
  for (const fn of cleanups.reverse()) await fn();
}
