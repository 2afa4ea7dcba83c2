// The CW decoder strip on the real page against the real core: generated CW
// (src/testsupport's generator) plays through an ALSA capture device that
// reads it from a file, chosen as the "From radio" device. The program gets
// its own home folder with that ALSA configuration.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync } from "node:fs";
import { writeFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";

import {
  browser,
  eventually,
  installStationCopy,
  karvexBinary,
  localStorageOf,
  onPath,
  openFrame,
  requirePeer,
  result,
  runtimeDir,
  seededPage,
  serveExe,
  tapBridge,
} from "./lib.mjs";

const run = promisify(execFile);
const T = { timeout: 120_000 };
const SENT = "CQ DE K1ABC K1ABC K";

function cwAudioBinary() {
  return process.env.KARVEX_CW_AUDIO || join(dirname(karvexBinary()), "..", "testsupport", "karvex_cw_audio");
}

/** A copy whose "From radio" device plays generated CW; null when a tool is missing. */
async function decoderCopy(t) {
  const gen = cwAudioBinary();
  if (!requirePeer(t, existsSync(gen), `the CW audio generator (${gen})`)) return null;
  if (!requirePeer(t, onPath("sqlite3"), "sqlite3")) return null;
  const { dir, exe } = await installStationCopy(t);
  const raw = join(dir, "cw.raw");
  await run(gen, [raw, SENT, "25", "20"]);
  await writeFile(
    join(dir, ".asoundrc"),
    'pcm.!default { type plug slave.pcm "karvex_null" }\n' +
      "pcm.karvex_null { type null }\n" +
      `pcm.karvex_cw { type file slave.pcm "karvex_null" file "/dev/null" infile "${raw}" format "raw" }\n`,
  );
  await run("sqlite3", [
    join(dir, "data", "settings.db"),
    "INSERT INTO settings (key, value) VALUES ('p1.audio.from_radio', 'ALSA:karvex_cw')",
  ]);
  return serveExe(t, exe, await runtimeDir(t), { HOME: dir });
}

async function entryInCW(page) {
  const strip = page.locator("[data-entry-strip]");
  await strip.locator("select[name=mode]").selectOption("CW");
  return strip;
}

test("the decoder strip shows the generated CW, and a clicked word lands in the callsign field", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await decoderCopy(t);
  if (!k) return;
  const page = await seededPage(b, { "karvex.cwDecoder": "1" });
  await openFrame(page, k);
  const strip = await entryInCW(page);

  const decoder = page.locator("[data-cw-decoder]");
  const text = decoder.locator("[data-cw-text]");
  await eventually(async () => (await text.textContent())?.includes("CQ DE K1ABC K1ABC"), {
    what: `the decoded text in the strip (${k.output()})`,
    timeoutMs: 30_000,
  });
  assert.equal(await result(k, "CWDecoderRunning"), true);
  // The last word is a word once the gap after it has been heard.
  const words = () => decoder.locator("[data-cw-word]").allTextContents();
  await eventually(async () => (await words()).length >= 5, { what: "five decoded words", timeoutMs: 30_000 });
  assert.deepEqual((await words()).slice(0, 5), SENT.split(" "));

  await decoder.locator("[data-cw-word]", { hasText: "K1ABC" }).first().click();
  assert.equal(await strip.locator("input[name=callsign]").inputValue(), "K1ABC");

  // Out of CW the run stops and the strip goes.
  await strip.locator("select[name=mode]").selectOption("SSB");
  await decoder.waitFor({ state: "detached" });
  await eventually(async () => (await result(k, "CWDecoderRunning")) === false, { what: "the run stopped" });
  // The switch stays on: back in CW it runs again.
  await strip.locator("select[name=mode]").selectOption("CW");
  await decoder.waitFor();
  await eventually(async () => (await result(k, "CWDecoderRunning")) === true, { what: "a new run" });
});

test("the toolbar button switches the decoder, and a capture error switches it off with its message", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await decoderCopy(t);
  if (!k) return;
  const page = await seededPage(b);
  const tap = await tapBridge(page);
  await openFrame(page, k);
  await entryInCW(page);

  const decoder = page.locator("[data-cw-decoder]");
  assert.equal(await decoder.count(), 0);
  await page.getByRole("button", { name: "CW decoder" }).click();
  await decoder.waitFor();
  assert.equal((await localStorageOf(page))["karvex.cwDecoder"], "1");
  await eventually(() => tap.of("StartCWDecoder").length === 1, { what: "the start" });

  // Decoded text is text, never markup.
  tap.emit("cw:text", "<b>X</b>");
  await decoder.locator("[data-cw-word]", { hasText: "<b>X</b>" }).waitFor();
  assert.equal(await decoder.locator("[data-cw-text] b").count(), 0);

  tap.emit("cw:error", "device unplugged");
  await page.locator("[data-message-kind=toast]", { hasText: "device unplugged" }).waitFor();
  await decoder.waitFor({ state: "detached" });
  assert.equal((await localStorageOf(page))["karvex.cwDecoder"], "0");
  await eventually(() => tap.of("StopCWDecoder").length >= 1, { what: "the stop" });
});
