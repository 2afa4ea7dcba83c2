// The browser shell seen from outside, with plain HTTP: who it lets in, its
// script interface, and the single-instance guard.
import assert from "node:assert/strict";
import { test } from "node:test";

import { api, launch, request, serve, within } from "./lib.mjs";

const T = { timeout: 60_000 };

const wsUpgrade = {
  Connection: "Upgrade",
  Upgrade: "websocket",
  "Sec-WebSocket-Version": "13",
  "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==",
};

test("the browser shell lets in only its own page, with the token", T, async (t) => {
  const k = await serve(t);
  const tok = `token=${k.token}`;
  const own = { Origin: k.origin };
  const foreign = { Origin: "http://evil.example" };
  const apiCall = (headers) => ({ method: "POST", path: "/api/GetStartupStatus", headers, body: [] });

  const cases = [
    // [what, request, expected status]
    ["the page with the token", { path: `/?${tok}` }, 200],
    ["the page without a token", { path: "/" }, 401],
    ["the page with a wrong token", { path: `/?token=${"0".repeat(64)}` }, 401],
    ["a script file without a token", { path: "/index.html" }, 401],
    ["the page with the token from a foreign Origin", { path: `/?${tok}`, headers: foreign }, 403],
    ["the page with the token under a foreign Host", { path: `/?${tok}`, headers: { Host: `evil.example:${k.port}` } }, 403],
    ["a call without the token", apiCall({ ...own }), 401],
    ["a call with the token from a foreign Origin", apiCall({ "X-Karvex-Token": k.token, ...foreign }), 403],
    ["a call with the token from Origin null", apiCall({ "X-Karvex-Token": k.token, Origin: "null" }), 403],
    ["the socket with the token", { path: `/ws?${tok}`, headers: { ...wsUpgrade, ...own } }, 101],
    ["the socket without a token", { path: "/ws", headers: { ...wsUpgrade, ...own } }, 401],
    ["the socket with the token from a foreign Origin", { path: `/ws?${tok}`, headers: { ...wsUpgrade, ...foreign } }, 403],
  ];
  for (const [what, req, status] of cases) {
    const res = await request(k.port, req);
    assert.equal(res.status, status, `${what}: ${res.status} ${res.body}`);
  }

  const page = await request(k.port, { path: `/?${tok}` });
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

test("a second start with the first one running exits at once, silently", T, async (t) => {
  const first = await serve(t);
  const second = launch(t, first.exe, ["--serve"], { runtime: first.runtime });
  const ended = await within(second.exited, 10_000);
  assert.ok(ended, `the second start still runs after 10 s\n${second.output()}`);
  assert.deepEqual(ended, { code: 0, signal: null }, second.output());
  assert.equal(second.stdout, "");

  // The first one is untouched.
  const status = await api(first, "GetStartupStatus");
  assert.equal(status.json?.result?.ok, true, status.body);
});
