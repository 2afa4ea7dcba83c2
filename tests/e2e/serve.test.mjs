// The browser shell seen from outside, with plain HTTP: who it lets in, its
// script interface, and the single-instance guard.
import assert from "node:assert/strict";
import http from "node:http";
import { test } from "node:test";

import { api, browser, launch, openFrame, request, seededPage, serve, serveExe, within } from "./lib.mjs";

const T = { timeout: 60_000 };
// Tests that start the program more than once get the time of each start.
const twoStarts = { timeout: 120_000 };
const threeStarts = { timeout: 180_000 };

const wsUpgrade = {
  Connection: "Upgrade",
  Upgrade: "websocket",
  "Sec-WebSocket-Version": "13",
  "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==",
};

test("the browser shell lets in only its own page, with the token", T, async (t) => {
  const k = await serve(t);
  const tok = `token=${k.token}`;
  const folder = `/${k.token}/`;
  const own = { Origin: k.origin };
  const foreign = { Origin: "http://evil.example" };
  const apiCall = (headers) => ({ method: "POST", path: "/api/GetStartupStatus", headers, body: [] });

  const cases = [
    // [what, request, expected status]
    ["the printed address, which leads into the token's folder", { path: `/?${tok}` }, 303],
    ["the page in the token's folder", { path: folder }, 200],
    ["the page without a token", { path: "/" }, 401],
    ["the page with a wrong token", { path: `/?token=${"0".repeat(64)}` }, 401],
    ["the page in a wrong folder", { path: `/${"0".repeat(64)}/` }, 401],
    ["a script file without a token", { path: "/index.html" }, 401],
    ["the page with the token from a foreign Origin", { path: folder, headers: foreign }, 403],
    ["the page with the token under a foreign Host", { path: folder, headers: { Host: `evil.example:${k.port}` } }, 403],
    ["a call without the token", apiCall({ ...own }), 401],
    ["a call with the token from a foreign Origin", apiCall({ "X-Karvex-Token": k.token, ...foreign }), 403],
    ["a call with the token from Origin null", apiCall({ "X-Karvex-Token": k.token, Origin: "null" }), 403],
    ["the socket with the token", { path: `/ws?${tok}`, headers: { ...wsUpgrade, ...own } }, 101],
    ["the socket in the token's folder", { path: `${folder}ws`, headers: { ...wsUpgrade, ...own } }, 101],
    ["the socket without a token", { path: "/ws", headers: { ...wsUpgrade, ...own } }, 401],
    ["the socket with the token from a foreign Origin", { path: `/ws?${tok}`, headers: { ...wsUpgrade, ...foreign } }, 403],
  ];
  for (const [what, req, status] of cases) {
    const res = await request(k.port, req);
    assert.equal(res.status, status, `${what}: ${res.status} ${res.body}`);
  }

  const moved = await request(k.port, { path: `/?${tok}` });
  assert.equal(moved.headers.location, folder);
  const page = await request(k.port, { path: folder });
  assert.equal(page.headers["set-cookie"], undefined, "no cookie: other local servers would get it");
  assert.match(page.headers["content-security-policy"] ?? "", /script-src 'self'/);
  // The token in the address must not travel on in a Referer header.
  assert.equal(page.headers["referrer-policy"], "no-referrer");
  assert.match(page.body, /<title>Karvex<\/title>/);
  assert.doesNotMatch(page.body, /<script(?![^>]*\ssrc=)[^>]*>/, "no inline script in the page");
});

test("scripts call operations over POST /api with the token header", T, async (t) => {
  const k = await serve(t);

  const status = await api(k, "GetStartupStatus");
  assert.equal(status.status, 200, status.body);
  assert.equal(status.json.result.ok, true, status.body);
  assert.equal(status.json.result.err, "");
  assert.equal(typeof status.json.result.db_path, "string");

  const unknown = await api(k, "NoSuchOperation");
  assert.equal(unknown.status, 404, unknown.body);

  const notArray = await api(k, "GetStartupStatus", { not: "an array" });
  assert.equal(notArray.status, 400, notArray.body);
  assert.equal(typeof notArray.json.error, "string");

  const get = await request(k.port, { path: "/api/GetStartupStatus", headers: { "X-Karvex-Token": k.token } });
  assert.equal(get.status, 405, get.body);
});

test("a second start with the first one running exits at once, giving the first one's address", twoStarts, async (t) => {
  const first = await serve(t);
  const second = launch(t, first.exe, ["--serve"], { runtime: first.runtime });
  const ended = await within(second.exited, 60_000);
  assert.ok(ended, `the second start still runs after 60 s\n${second.output()}`);
  assert.deepEqual(ended, { code: 0, signal: null }, second.output());
  assert.equal(second.stdout, `Karvex: open ${first.url}\n`);
  assert.equal(second.stderr, "");

  // The first one is untouched.
  const status = await api(first, "GetStartupStatus");
  assert.equal(status.json?.result?.ok, true, status.body);
});

test("the token never reaches another server on this machine, and the page survives a reload", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  // Another local service, as any program may run one.
  const seen = [];
  const other = http.createServer((req, res) => {
    seen.push(`${req.method} ${req.url} ${JSON.stringify(req.headers)}`);
    res.end("other");
  });
  await new Promise((resolve) => other.listen(0, "127.0.0.1", resolve));
  t.after(() => other.close());
  const otherOrigin = `http://127.0.0.1:${other.address().port}`;

  const page = await seededPage(b);
  await openFrame(page, k);
  await page.reload();
  await page.locator("[data-startup='ok']").waitFor({ timeout: 30_000 });
  // The same browser then visits the other service.
  await page.goto(`${otherOrigin}/visit`);

  assert.ok(seen.length >= 1, "the other server was visited");
  for (const line of seen) assert.ok(!line.includes(k.token), `the other server got the token: ${line}`);
});

test("without --port a new start takes the last port again, unless another program holds it", threeStarts, async (t) => {
  const first = await serve(t);
  await first.stop();

  // Same port, same origin: what the browser keeps for the page is still there.
  const again = await serveExe(t, first.exe, first.runtime);
  assert.equal(again.port, first.port, again.output());
  assert.notEqual(again.token, first.token);
  await again.stop();

  const holder = http.createServer((req, res) => res.end("someone else"));
  await new Promise((resolve) => holder.listen(first.port, "127.0.0.1", resolve));
  t.after(() => holder.close());
  const elsewhere = await serveExe(t, first.exe, first.runtime);
  assert.notEqual(elsewhere.port, first.port);
  assert.equal((await api(elsewhere, "GetStartupStatus")).json?.result?.ok, true);
});
