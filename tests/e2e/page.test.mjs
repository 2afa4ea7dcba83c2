// The real page in headless Chromium against the real program in its
// browser shell.
import assert from "node:assert/strict";
import { readFile, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { test } from "node:test";

import { api, artifactPath, browser, eventually, seededPage, serve, within } from "./lib.mjs";

const T = { timeout: 90_000 };

// Records each call the page makes over its socket and the answer it gets.
function watchBridge(page) {
  const calls = new Map();
  page.on("websocket", (ws) => {
    ws.on("framesent", ({ payload }) => {
      const m = JSON.parse(payload);
      if (typeof m.op === "string") calls.set(m.id, { op: m.op, args: m.args });
    });
    ws.on("framereceived", ({ payload }) => {
      const m = JSON.parse(payload);
      const c = calls.get(m.id);
      if (c) c.reply = m;
    });
  });
  return {
    answered: (op) => [...calls.values()].find((c) => c.op === op && c.reply),
  };
}

function explain(page, k) {
  return `${page.problems.join("\n")}\n${k.output()}`;
}

test("the page loads, shows its frame and hears from the core that start-up went well", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const page = await seededPage(b);
  const bridge = watchBridge(page);

  await page.goto(k.url);
  assert.equal(await page.title(), "Karvex");
  await page.locator("[data-startup='ok']").waitFor({ timeout: 30_000 }).catch((e) => {
    throw new Error(`${e.message}\n${explain(page, k)}`);
  });

  const status = bridge.answered("GetStartupStatus");
  assert.ok(status, "the page asked GetStartupStatus over its socket");
  assert.equal(status.reply.result.ok, true);
  assert.equal(status.reply.result.err, "");
  assert.equal(await page.locator("header h1").innerText(), "Karvex");
  assert.equal(await page.getByText("Startup failed").count(), 0);
  // The printed address led into the token's folder, where the page lives.
  assert.equal(new URL(page.url()).pathname, `/${k.token}/`);
  assert.equal(new URL(page.url()).search, "");

  // The fonts come with the page, not from a font service.
  const interLoaded = await page.evaluate(async () => {
    await document.fonts.ready;
    return [...document.fonts].some((f) => f.family.replace(/"/g, "") === "Inter" && f.status === "loaded");
  });
  assert.ok(interLoaded, "Inter is loaded from the page's own files");

  const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.equal(bg, "rgb(22, 24, 29)");
  assert.deepEqual(page.problems, []);
  await page.screenshot({ path: await artifactPath("page.png") });

  // A reload stays in that folder and reaches the core again.
  await page.reload();
  await page.locator("[data-startup='ok']").waitFor({ timeout: 30_000 });
});

test("a data folder that cannot be created: the page still opens and shows why", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  // No station to give: the core has no settings.
  const k = await serve(t, { station: false, prepare: (dir) => writeFile(join(dir, "data"), "a file where the data folder belongs\n") });
  assert.match(k.stdout, /^Karvex: cannot create data dir: .+$/m);

  const page = await seededPage(b);
  await page.goto(k.url);
  const alert = page.getByRole("alert");
  await alert.waitFor({ timeout: 30_000 }).catch((e) => {
    throw new Error(`${e.message}\n${explain(page, k)}`);
  });
  const [first, second] = (await alert.innerText()).split("\n");
  assert.match(first, /^Startup failed: cannot create data dir: .+/);
  assert.equal(await page.locator("[data-startup='failed']").count(), 1);
  await page.screenshot({ path: await artifactPath("page-startup-failed.png") });

  const { json } = await api(k, "GetStartupStatus");
  assert.equal(json.result.ok, false);
  assert.equal(first, `Startup failed: ${json.result.err}`);
  // The rendered text loses the blank after the colon when the path is empty.
  assert.equal(second.trimEnd(), `DB path: ${json.result.db_path}`.trimEnd());
});

test("errors the page does not handle end up in the program's log", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const page = await seededPage(b);
  await page.goto(k.url);
  await page.locator("[data-startup='ok']").waitFor({ timeout: 30_000 });

  await page.evaluate(() => {
    setTimeout(() => {
      throw new Error("e2e uncaught marker");
    }, 0);
    Promise.reject(new Error("e2e rejection marker"));
  });

  const logPath = join(k.dir, "data", "karvex.log");
  const log = await eventually(
    async () => {
      const text = await readFile(logPath, "utf8");
      return /ui uncaught error: .*e2e uncaught marker/.test(text) && /ui unhandled rejection: e2e rejection marker/.test(text) && text;
    },
    { what: `both page errors in ${logPath}` },
  ).catch((e) => {
    throw new Error(`${e.message}\n${explain(page, k)}`);
  });
  // Each report carries its stack.
  assert.match(log, /ui stack: .*e2e rejection marker/);
  assert.match(log, /ui stack: .*e2e uncaught marker/);
});

test("the page's Close button ends the program", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const page = await seededPage(b);
  await page.goto(k.url);
  await page.locator("[data-startup='ok']").waitFor({ timeout: 30_000 });

  await page.getByRole("button", { name: "Close" }).click();
  const ended = await within(k.exited, 60_000);
  assert.ok(ended, `karvex still runs 60 s after Close\n${k.output()}`);
  assert.deepEqual(ended, { code: 0, signal: null });
});
