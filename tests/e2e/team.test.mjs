// Team chat and live stations between two copies of the program on one
// shared MariaDB logbook, seen on the page of the first.
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { test } from "node:test";

import { api, browser, clean, eventually, openFrame, requirePeer, seedStation, seededPage, serve } from "./lib.mjs";

const T = { timeout: 120_000 };

/** The test server's address from KARVEX_TEST_MYSQL ("user:password@host:port/database"). */
function testMySQL() {
  const m = /^([^:]+):([^@]*)@([^:/]+):(\d+)\/(.+)$/.exec(process.env.KARVEX_TEST_MYSQL ?? "");
  return m ? { user: m[1], password: m[2], host: m[3], port: Number(m[4]), database: m[5] } : null;
}

/** Two copies, DL1ABC and F4AAA, on one fresh database of the test server. */
async function twoOperators(t) {
  const server = testMySQL();
  if (!requirePeer(t, server, "MariaDB server (KARVEX_TEST_MYSQL)")) return null;
  const b = await browser(t);
  if (!b) return null;
  const settings = { ...server, enabled: true, database: `karvex_e2e_${randomBytes(4).toString("hex")}` };
  const first = await serve(t, { station: false });
  const second = await serve(t, { station: false });
  await seedStation(first, { callsign: "DL1ABC", my_grid: "JO62" });
  await seedStation(second, { callsign: "F4AAA", my_grid: "JN18" });
  for (const k of [first, second]) {
    const tested = await api(k, "TestMySQLConnection", [settings]);
    assert.deepEqual(tested.json, { result: null }, `TestMySQLConnection: ${JSON.stringify(tested.json)}`);
    const saved = await api(k, "SaveMySQLSettings", [settings]);
    assert.deepEqual(saved.json, { result: null }, `SaveMySQLSettings: ${JSON.stringify(saved.json)}`);
  }
  return { b, first, second };
}

/**
 * Waits until both chat loops took their first look at the shared logbook
 * (each writes its presence then): messages stored before are history, only
 * later ones come as events.
 */
async function chatLoopsStarted(first) {
  await eventually(
    async () => {
      const { json } = await api(first, "GetOnlineOperators");
      return (json?.result ?? []).map((p) => p.operator).join(",") === "DL1ABC,F4AAA";
    },
    { timeoutMs: 30_000, what: "both operators online" },
  );
}

async function send(k, text) {
  const { json } = await api(k, "SendChatMessage", [text]);
  assert.ok(json && json.result, `SendChatMessage: ${JSON.stringify(json)}`);
  return json.result;
}

test("team chat: messages from another operator as text, one per id, unread while closed, a failed send shown", T, async (t) => {
  const peers = await twoOperators(t);
  if (!peers) return;
  const { b, first, second } = peers;
  await chatLoopsStarted(first);
  await send(second, "before the page");
  const page = await seededPage(b);
  await openFrame(page, first);

  const toggle = page.getByRole("button", { name: "Team chat" });
  await toggle.waitFor();
  await toggle.click();
  const panel = page.getByTestId("chat-panel");
  // Opening loads the history; markup from another operator stays text.
  await panel.getByText("before the page").waitFor();
  await send(second, "<b>bold?</b> <img src=x onerror=alert(1)>");
  await panel.getByText("<b>bold?</b> <img src=x onerror=alert(1)>").waitFor({ timeout: 30_000 });
  assert.equal(await panel.locator("b, img").count(), 0);
  await panel.getByTestId("chat-online").getByText("F4AAA").waitFor();

  // The page's own message comes back from the send and from the loop: shown once.
  await page.getByTestId("chat-input").fill("hello team");
  await page.getByTestId("chat-send").click();
  await panel.getByText("hello team").waitFor();
  // The loop brings the messages in the order they were stored: once the
  // one sent after it shows, the loop's copy of the page's own has come too.
  await send(second, "after hello");
  await panel.getByText("after hello").waitFor({ timeout: 30_000 });
  assert.equal(await panel.getByText("hello team").count(), 1);
  assert.equal(await page.getByTestId("chat-input").inputValue(), "");

  // Closed: new messages count as unread, "9+" above nine.
  await toggle.click();
  for (let i = 1; i <= 10; i++) await send(second, `note ${i}`);
  await eventually(async () => (await page.getByTestId("chat-unread").textContent()) === "9+", { timeoutMs: 30_000, what: "9+ unread" });
  await toggle.click();
  assert.equal(await page.getByTestId("chat-unread").count(), 0);
  await panel.getByText("note 10").waitFor();

  // A send the core refuses shows its reason and keeps the draft.
  await seedStation(first, { callsign: "", my_grid: "" });
  await page.getByTestId("chat-input").fill("no call");
  await page.getByTestId("chat-send").click();
  await page.getByTestId("chat-error").getByText("set your callsign/operator in Settings → Station first").waitFor();
  assert.equal(await page.getByTestId("chat-input").inputValue(), "no call");
  clean(page);
});

test("live stations: a contact puts the station on the air with the entry's frequency", T, async (t) => {
  const peers = await twoOperators(t);
  if (!peers) return;
  const { b, first, second } = peers;
  const page = await seededPage(b, { "karvex.showLiveStations": "1" });
  await openFrame(page, first);
  const light = page.getByTestId("live-light");
  await light.getByText("Offline").waitFor();
  const panel = page.getByTestId("live-panel");
  await panel.waitFor();

  // The entry's frequency, typed in MHz, reaches the row in Hz.
  const freq = page.locator("input[name=freq]");
  await freq.fill("14.074");
  await freq.blur();
  const now = new Date().toISOString().replace(/\.\d+Z$/, "Z");
  const { json } = await api(first, "AddQSO", [{ id: 0, callsign: "JA1LIV", band: "20m", mode: "FT8", qso_date: now }]);
  assert.ok(json && typeof json.result === "number", `AddQSO: ${JSON.stringify(json)}`);

  await light.getByText("On air").waitFor({ timeout: 30_000 });
  const row = panel.locator("[data-live-operator=DL1ABC]");
  await row.waitFor({ timeout: 30_000 });
  await eventually(async () => (await row.textContent()).includes("14.074"), { what: "the row's frequency" });
  assert.equal(await page.getByTestId("live-count").textContent(), "1");

  // The other station sees it too.
  const listed = await api(second, "GetLiveStations");
  assert.deepEqual(
    listed.json.result.map((s) => [s.operator, s.freq_hz, s.online, s.version]),
    [["DL1ABC", 14074000, true, "0.22.6"]],
  );
  clean(page);
});
