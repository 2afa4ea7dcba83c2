#!/usr/bin/env node
// Times the FlexRadio console drawing one poll answer in headless Chromium
// against the real program: from the answer's arrival on the page's socket
// to the console's DOM updated, for an answer with 8 slices and 30 meters
// (target: under 4 ms, so that polling every 400 ms leaves the page idle).
// Beside it, as the reference, the same path for a small answer (one slice,
// no meters). Each answer differs from the one before, so every poll
// redraws. Not part of the test run:
//
//   node bench/page/flex_console.mjs <karvex> [samples]
//
// Exits 1 when the target is missed.
import { resolve } from "node:path";
import { test } from "node:test";

import { browser, openFrame, saveCAT, seededPage, serve, silentPeer, tapBridge } from "../../tests/e2e/lib.mjs";

const [exe, samplesArg] = process.argv.slice(2);
if (!exe) {
  console.error("usage: node bench/page/flex_console.mjs <karvex> [samples]");
  process.exit(2);
}
process.env.KARVEX_BIN = resolve(exe);
const SAMPLES = Number(samplesArg ?? 60);
const TARGET_MS = 4;
const MARK = "BENCH-6700";

const METER_NAMES = ["LEVEL", "FWDPWR", "REFPWR", "SWR", "MICPEAK", "MIC", "COMPPEAK", "COMP", "+13.8A", "+13.8B", "PATEMP", "HWALC", "ALC", "SC_MIC", "TXAGC"];

/** One console state as the core sends it, changed by `n`. */
function answer(n, slices, meters) {
  const list = [];
  for (let i = 0; i < slices; i++) {
    list.push({ index: i, letter: String.fromCharCode(65 + i), freq_hz: 14_074_000 + i * 1000 + (n % 50) * 10, mode: "SSB", band: "20m", active: i === 0, tx: i === 0 });
  }
  const ms = [];
  for (let i = 0; i < meters; i++) {
    const onSlice = i < 8;
    ms.push({
      id: i + 1,
      src: onSlice ? "SLC" : i % 5 === 0 ? "AMP" : "RAD",
      name: onSlice ? "LEVEL" : METER_NAMES[i % METER_NAMES.length],
      unit: onSlice || i % 3 === 0 ? "dBm" : "dB",
      slice: onSlice ? i : -1,
      value: -110 + ((n * 7 + i * 3) % 60),
      lo: -150,
      hi: 20,
    });
  }
  return {
    available: true,
    model: MARK,
    slices: list,
    rf_power: 50 + (n % 40),
    tune_power: 10,
    mic_level: 40,
    mic_profiles: ["Default", "DX", "Contest"],
    mic_profile: "Default",
    atu_status: "TUNE_SUCCESSFUL",
    rx_avail: true,
    split: false,
    agc_mode: "med",
    agc_threshold: 55,
    audio_level: 60,
    ant_list: ["ANT1", "ANT2", "RX_A", "XVTA"],
    rx_ant: "ANT1",
    tx_ant: "ANT1",
    nb: n % 2 === 0,
    nb_level: 30,
    nr: true,
    nr_level: 40,
    rit: true,
    rit_freq: n % 20,
    mode: "USB",
    cw_speed: 25,
    cw_pitch: 600,
    cw_break_in_delay: 30,
    cw_sidetone: true,
    filter_lo: 100,
    filter_hi: 2800,
    meters: ms,
  };
}

// In the page: the time from each marked answer's arrival to the next change
// of the console's DOM (the commit of the render it caused).
function instrument(mark) {
  const bench = { samples: [], pending: null };
  window.__bench = bench;
  const Orig = window.WebSocket;
  window.WebSocket = class extends Orig {
    constructor(...args) {
      super(...args);
      this.addEventListener("message", (ev) => {
        if (typeof ev.data === "string" && ev.data.includes(mark)) bench.pending = performance.now();
      });
    }
  };
  new MutationObserver((records) => {
    if (bench.pending === null) return;
    const inConsole = records.some((r) => {
      const el = r.target.nodeType === 1 ? r.target : r.target.parentElement;
      return el?.closest?.("[data-flex-console]");
    });
    if (!inConsole) return;
    bench.samples.push(performance.now() - bench.pending);
    bench.pending = null;
  }).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.95))];

test(`Flex console: one poll answer with 8 slices and 30 meters`, { timeout: 600_000 }, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const silent = await silentPeer(t);
  const page = await seededPage(b);
  let n = 0;
  let shape = [1, 0];
  const scripted = {};
  Object.defineProperty(scripted, "GetFlexState", { enumerable: true, get: () => answer(n++, ...shape) });
  await tapBridge(page, { answer: scripted });
  // After the socket routing, which puts a WebSocket of its own in the page.
  await page.addInitScript(instrument, MARK);
  await openFrame(page, k);
  await saveCAT(k, { enabled: true, backend: "flex", flex_host: "127.0.0.1", flex_port: silent.port });
  const tab = page.getByRole("tab", { name: "Flex Console" });
  await tab.waitFor({ timeout: 20_000 });
  await tab.click();
  await page.locator("[data-flex-console=on]").waitFor({ timeout: 20_000 });

  const measure = async (slices, meters) => {
    shape = [slices, meters];
    // Let the answers of the shape before go by.
    await page.waitForTimeout(1000);
    await page.evaluate(() => (window.__bench.samples = []));
    await page.waitForFunction((want) => window.__bench.samples.length >= want, SAMPLES, { timeout: SAMPLES * 2000, polling: 200 });
    return page.evaluate(() => window.__bench.samples.slice());
  };
  const small = await measure(1, 0);
  const large = await measure(8, 30);
  const bars = await page.locator("[data-flex-console] [data-meter]").count();
  const slices = await page.locator("[data-flex-console] [data-slice]").count();
  await saveCAT(k, { enabled: false });

  const m = median(large);
  const ok = m < TARGET_MS;
  console.log(
    `one poll answer, 8 slices and 30 meters (${slices} slice buttons, ${bars} bars): median ${m.toFixed(2)} ms, p95 ${p95(large).toFixed(2)} ms` +
      `  target ${TARGET_MS} ms ${ok ? "ok" : "MISSED"}` +
      `  (reference: one slice, no meters: median ${median(small).toFixed(2)} ms, p95 ${p95(small).toFixed(2)} ms; ${SAMPLES} answers each)`,
  );
  if (!ok) process.exitCode = 1;
});
