#!/usr/bin/env node
// Times the automatic card in headless Chromium against the real program:
// from the page receiving "qsl:autosend" to its SendEQSL call, for a
// card at its full size (as the proposal made it) with a gel callsign
// and two inserts (target: under 3 s). Beside it, as the reference, the
// core's own RenderEQSL answer over HTTP. Reports the JPEG's size and the
// quality the ladder chose (read from the JPEG's quantisation table). Not
// part of the test run:
//
//   node bench/page/qsl_autosend.mjs <karvex>
//
// Exits 1 when the target is missed.
import { writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { test } from "node:test";

import { browser, openFrame, result, seededPage, serve, tempDir } from "../../tests/e2e/lib.mjs";

const [exe] = process.argv.slice(2);
if (!exe) {
  console.error("usage: node bench/page/qsl_autosend.mjs <karvex>");
  process.exit(2);
}
process.env.KARVEX_BIN = resolve(exe);
const TARGET_MS = 3000;
const RUNS = 3;

// Marks, in the page, when each "qsl:autosend" arrives and when the
// SendEQSL call leaves, with the length of its image.
function instrument() {
  const bench = { events: [], sends: [] };
  window.__bench = bench;
  const Orig = window.WebSocket;
  window.WebSocket = class extends Orig {
    constructor(...args) {
      super(...args);
      this.addEventListener("message", (ev) => {
        if (typeof ev.data === "string" && ev.data.includes('"qsl:autosend"')) bench.events.push(performance.now());
      });
    }
    send(data) {
      if (typeof data === "string" && data.includes('"SendEQSL"')) {
        try {
          const f = JSON.parse(data);
          if (f.op === "SendEQSL") bench.sends.push({ t: performance.now(), image: f.args[2] });
        } catch {
          // not a call
        }
      }
      return super.send(data);
    }
  };
}

// The IJG quality whose scaled luminance table starts with this value.
function qualityOf(jpeg) {
  for (let i = 0; i + 5 < jpeg.length; i++) {
    if (jpeg[i] === 0xff && jpeg[i + 1] === 0xdb) {
      const first = jpeg[i + 5];
      const byFirst = { 3: 0.9, 6: 0.8, 10: 0.7, 13: 0.6, 16: 0.5 };
      return byFirst[first] ?? `unknown (table starts ${first})`;
    }
  }
  return "unknown";
}

async function photos(b, dir) {
  const page = await b.newPage();
  const made = await page.evaluate(() => {
    const paint = (w, h, seed) => {
      const c = document.createElement("canvas");
      c.width = w;
      c.height = h;
      const g = c.getContext("2d");
      const img = g.createImageData(w, h);
      let s = seed;
      for (let i = 0; i < img.data.length; i += 4) {
        s = (s * 1103515245 + 12345) & 0x7fffffff;
        const x = (i / 4) % w;
        const y = Math.floor(i / 4 / w);
        const grain = y > h * 0.55 ? s % 64 : s % 8;
        img.data[i] = (x / 8 + grain + seed * 40) & 255;
        img.data[i + 1] = (y / 6 + grain) & 255;
        img.data[i + 2] = (160 + grain) & 255;
        img.data[i + 3] = 255;
      }
      g.putImageData(img, 0, 0);
      return c.toDataURL("image/jpeg", 0.92).split(",")[1];
    };
    return [paint(3000, 2000, 1), paint(1200, 1600, 2), paint(1600, 1200, 3)];
  });
  await page.close();
  return made.map((b64, i) => {
    const file = join(dir, `photo${i}.jpg`);
    writeFileSync(file, Buffer.from(b64, "base64"));
    return file;
  });
}

test("automatic card: event to SendEQSL", { timeout: 600_000 }, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const dir = await tempDir(t, "karvex-bench-photos-");
  const files = await photos(b, dir);
  // The design with inserts, its callsign in gel gold.
  const drafts = (await result(k, "QSLGenerateProposals", [files])).map((d) => JSON.parse(d));
  const doc = drafts.find((d) => d.elements.filter((e) => e.type === "insert").length >= 2) ?? drafts[0];
  const callsign = doc.elements.find((e) => e.type === "callsign");
  callsign.style_preset = "gel_gold";
  delete callsign.style_params;
  const design = await result(k, "QSLSaveTemplate", [0, "Bench", JSON.stringify(doc), true]);
  await result(k, "QSLSetDefaultTemplate", [design]);
  await result(k, "QSLSaveEmailTemplates", [{ subject: "", body: "", auto_send: true }]);
  const inserts = doc.elements.filter((e) => e.type === "insert").length;
  console.log(`card ${doc.card.w} × ${doc.card.h}, callsign ${callsign.style_preset}, ${inserts} inserts`);

  const page = await seededPage(b);
  await page.addInitScript(instrument);
  await openFrame(page, k);

  let worst = 0;
  for (let run = 0; run < RUNS; run++) {
    const id = await result(k, "AddQSO", [
      { id: 0, callsign: `K${run}XYZ`, band: "20m", mode: "SSB", qso_date: `2026-05-17T14:0${run}:00Z`, email: "k@example.org" },
    ]);
    // The reference: the core's render model alone.
    const started = performance.now();
    await result(k, "RenderEQSL", [id, design]);
    const core = performance.now() - started;
    const m = await page.evaluate(
      (n) =>
        new Promise((ok, bad) => {
          const deadline = performance.now() + 60_000;
          const frame = () => {
            const e = window.__bench.events[n];
            const s = window.__bench.sends[n];
            if (e !== undefined && s) ok({ event: e, send: s.t, length: s.image.length, image: s.image });
            else if (performance.now() > deadline) bad(new Error("no SendEQSL call"));
            else requestAnimationFrame(frame);
          };
          requestAnimationFrame(frame);
        }),
      run,
    );
    const jpeg = Buffer.from(m.image, "base64");
    const total = m.send - m.event;
    worst = Math.max(worst, total);
    console.log(
      `run ${run + 1}: qsl:autosend → SendEQSL ${total.toFixed(0)} ms; JPEG ${(jpeg.length / 1024).toFixed(0)} KiB at quality ${qualityOf(jpeg)}` +
        `  (reference: RenderEQSL over HTTP ${core.toFixed(0)} ms)`,
    );
  }
  const ok = worst <= TARGET_MS;
  console.log(`slowest ${worst.toFixed(0)} ms  target ${TARGET_MS} ms ${ok ? "ok" : "MISSED"}`);
  if (!ok) process.exitCode = 1;
});
