#!/usr/bin/env node
// Times opening the QSL card designer with 50 stored templates, each with a
// preview image, in headless Chromium against the real program: from the
// menu entry to the home view with every tile's preview decoded (target:
// under 1 s). Beside it, as the reference, the core's own answers over
// HTTP: the list and all 50 previews asked one after another. Not part of
// the test run:
//
//   node bench/page/qsl_designer.mjs <karvex>
//
// Exits 1 when the target is missed.
import { writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { test } from "node:test";

import { api, browser, openFrame, result, seededPage, serve, tempDir } from "../../tests/e2e/lib.mjs";

const [exe] = process.argv.slice(2);
if (!exe) {
  console.error("usage: node bench/page/qsl_designer.mjs <karvex>");
  process.exit(2);
}
process.env.KARVEX_BIN = resolve(exe);
const TEMPLATES = 50;
const TARGET_MS = 1000;

// One photo for every design; a 480 × 320 preview of noise-like content
// stands for a card's (about the size a real one has).
const doc = (photo) =>
  JSON.stringify({
    schema: 1,
    name: "Bench",
    card: { w: 1800, h: 1200, dpi: 300, bleed_px: 0 },
    hero: { photo, crop: { x: 0, y: 0, w: 480, h: 320 } },
    elements: [],
  });

test(`designer home view with ${TEMPLATES} templates`, { timeout: 600_000 }, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const maker = await b.newPage();
  const preview = await maker.evaluate(() => {
    const c = document.createElement("canvas");
    c.width = 480;
    c.height = 320;
    const g = c.getContext("2d");
    // Photo-like: gradients with grain, which PNG cannot squeeze much.
    const img = g.createImageData(480, 320);
    let seed = 7;
    for (let i = 0; i < img.data.length; i += 4) {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      const grain = seed % 48;
      const x = (i / 4) % 480;
      const y = Math.floor(i / 4 / 480);
      img.data[i] = (x / 2 + grain) & 255;
      img.data[i + 1] = (y / 1.5 + grain) & 255;
      img.data[i + 2] = (120 + grain) & 255;
      img.data[i + 3] = 255;
    }
    g.putImageData(img, 0, 0);
    return c.toDataURL("image/png").split(",")[1];
  });
  await maker.close();
  const photo = join(await tempDir(t, "karvex-bench-photo-"), "photo.png");
  writeFileSync(photo, Buffer.from(preview, "base64"));
  for (let i = 0; i < TEMPLATES; i++) {
    const { json } = await api(k, "QSLSaveTemplate", [0, `Card ${i + 1}`, doc(photo), true]);
    if (!json || "error" in json) throw new Error(JSON.stringify(json));
    await result(k, "QSLSavePreview", [json.result, preview]);
  }
  console.log(`preview: ${(preview.length * 0.75 / 1024).toFixed(0)} KiB each`);

  // The reference: the core alone, over HTTP, one call after another.
  const started = performance.now();
  const rows = await result(k, "QSLListTemplates");
  for (const r of rows) await result(k, "QSLPreviewDataURL", [r.id]);
  const core = performance.now() - started;

  const page = await seededPage(b);
  await openFrame(page, k);
  await page.getByRole("menubar").getByRole("menuitem", { name: "Tools", exact: true }).click();
  const opened = await page.evaluate(() => performance.now());
  await page.getByRole("menu").getByRole("menuitem", { name: "QSL Card Designer…" }).click();
  const done = await page.evaluate(
    (n) =>
      new Promise((ok, bad) => {
        const deadline = performance.now() + 60_000;
        const frame = () => {
          const imgs = [...document.querySelectorAll("[data-dialog='qsl-designer'] img[data-preview]")];
          if (imgs.length === n && imgs.every((i) => i.complete && i.naturalWidth === 480)) ok(performance.now());
          else if (performance.now() > deadline) bad(new Error(`${imgs.length} previews shown`));
          else requestAnimationFrame(frame);
        };
        requestAnimationFrame(frame);
      }),
    TEMPLATES,
  );
  const total = done - opened;
  const ok = total <= TARGET_MS;
  console.log(
    `home view, ${TEMPLATES} templates with previews: ${total.toFixed(0)} ms  target ${TARGET_MS} ms ${ok ? "ok" : "MISSED"}` +
      `  (reference: the core's list and previews over HTTP, one by one: ${core.toFixed(0)} ms)`,
  );
  if (!ok) process.exitCode = 1;
});
