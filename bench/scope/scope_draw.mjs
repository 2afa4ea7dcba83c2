#!/usr/bin/env node
// Times the band scope's drawing in headless Chromium: one sweep of 475
// points into the spectrum (140 px) and the waterfall (96 px), with the
// page's own drawing code (frontend/src/rig/cat/scope.ts). The radio sends up
// to 25 sweeps a second, so a sweep must take well under 4 ms for the page
// to stay responsive. Not part of the test run:
//
//   node bench/scope/scope_draw.mjs [sweeps]
//
// Prints the median, 95th percentile and worst time of one sweep; exits 1
// when the 95th percentile reaches 4 ms.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const require = createRequire(join(root, "frontend", "package.json"));
const vite = await import(require.resolve("vite"));
const { chromium } = require("playwright-core");

const SWEEPS = Number(process.argv[2] ?? 2000);
const POINTS = 475;
const TARGET_MS = 4;

const source = readFileSync(join(root, "frontend", "src", "rig", "cat", "scope.ts"), "utf8");
// The page's own code, its types stripped by the page's build tool.
const { code: js } = await vite.transformWithOxc(source, "scope.ts", { lang: "ts" });

const b = await chromium.launch({
  executablePath: process.env.CHROMIUM_BIN || "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--no-first-run"],
});
try {
  const page = await b.newPage({ viewport: { width: 800, height: 400 } });
  await page.setContent(`<canvas id="s" width="${POINTS}" height="140"></canvas><canvas id="w" width="${POINTS}" height="96"></canvas>`);
  await page.addScriptTag({ type: "module", content: `${js}\nwindow.__scope = { ScopePainter, markerFor };` });
  await page.waitForFunction(() => window.__scope);
  const times = await page.evaluate(
    ({ sweeps, points }) => {
      const { ScopePainter, markerFor } = window.__scope;
      const sc = document.getElementById("s").getContext("2d");
      const wf = document.getElementById("w").getContext("2d", { willReadFrequently: false });
      const painter = new ScopePainter(sc, wf);
      // Noise with a few moving signals, as a band looks.
      const sweep = (n) =>
        Array.from({ length: points }, (_, i) => 10 + ((i * 7 + n * 3) % 13) + (Math.abs(i - ((n * 5) % points)) < 6 ? 90 : 0));
      const data = Array.from({ length: 64 }, (_, n) => sweep(n));
      const out = [];
      for (let n = 0; n < sweeps + 100; n++) {
        const t0 = performance.now();
        painter.draw(data[n % data.length], markerFor(14_074_000, 14_024_000, 14_124_000, true));
        // The drawing counts only once the pixels exist: read one back.
        sc.getImageData(0, 0, 1, 1);
        const dt = performance.now() - t0;
        if (n >= 100) out.push(dt);
      }
      return out;
    },
    { sweeps: SWEEPS, points: POINTS },
  );
  times.sort((a, c) => a - c);
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
  const median = at(0.5);
  const p95 = at(0.95);
  const worst = times[times.length - 1];
  console.log(`scope draw, ${POINTS} points, ${times.length} sweeps: median ${median.toFixed(3)} ms, p95 ${p95.toFixed(3)} ms, worst ${worst.toFixed(3)} ms (target p95 < ${TARGET_MS} ms)`);
  process.exitCode = p95 < TARGET_MS ? 0 : 1;
} finally {
  await b.close();
}
