// The "UDP integrations" section of the preferences against the real
// program: links added, edited, switched, refused and deleted from the page,
// with loopback UDP peers made by the test sending to them and receiving
// from them.
import assert from "node:assert/strict";
import dgram from "node:dgram";
import { test } from "node:test";

import { api, browser, clean, eventually, openFrame, seededPage, serve } from "./lib.mjs";

const T = { timeout: 120_000 };

/** A UDP socket on 127.0.0.1 (a free port), closed when the test ends; `received` collects what arrives. */
async function udpPeer(t) {
  const sock = dgram.createSocket({ type: "udp4", reuseAddr: false });
  const received = [];
  sock.on("message", (m) => received.push(m.toString("utf8")));
  await new Promise((resolve, reject) => {
    sock.once("error", reject);
    sock.bind(0, "127.0.0.1", resolve);
  });
  t.after(() => sock.close());
  return {
    port: sock.address().port,
    received,
    send: (port, text) => new Promise((resolve, reject) => sock.send(text, port, "127.0.0.1", (e) => (e ? reject(e) : resolve()))),
  };
}

/** A loopback UDP port nobody holds at the moment. */
async function freePort() {
  const sock = dgram.createSocket("udp4");
  await new Promise((resolve) => sock.bind(0, "127.0.0.1", resolve));
  const { port } = sock.address();
  await new Promise((resolve) => sock.close(resolve));
  return port;
}

async function openUDP(page) {
  await page.getByRole("menubar").getByRole("menuitem", { name: "Edit", exact: true }).click();
  await page.getByRole("menu").getByRole("menuitem", { name: "Preferences…" }).click();
  const prefs = page.getByRole("dialog", { name: "Preferences" });
  await prefs.locator("[data-section=udp]").click();
  await prefs.getByRole("heading", { name: "Inbound — Karvex listens" }).waitFor();
  return prefs;
}

test("UDP links are added, used, switched, refused and deleted from the preferences", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const page = await seededPage(b);
  await openFrame(page, k);
  const prefs = await openUDP(page);
  const inbound = prefs.locator("[data-udp-list=inbound]");
  const editor = prefs.locator("[data-udp-editor]");

  // A new inbound link starts from WSJT-X's defaults; Save waits for a name.
  await prefs.locator("[data-udp-add=inbound]").click();
  assert.equal(await editor.getByLabel("Port").inputValue(), "2237");
  assert.equal(await editor.getByLabel("Multicast group").getAttribute("placeholder"), "224.0.0.1");
  await editor.getByText("Use the same group address as the sending app. WSJT-X default is 224.0.0.1.").waitFor();
  const save = editor.getByRole("button", { name: "Save" });
  assert.equal(await save.isDisabled(), true);

  // Another service loads its own defaults.
  await editor.getByLabel("Service").selectOption("remote_call");
  assert.equal(await editor.getByLabel("Port").inputValue(), "12090");
  assert.equal(await editor.getByLabel("Multicast group").count(), 0);
  const callPort = await freePort();
  await editor.getByLabel("Port").fill(String(callPort));
  // A name that looks like markup is shown as the text it is.
  await editor.getByLabel("Name").fill("<b>Caller</b>");
  await save.click();
  await editor.waitFor({ state: "detached" });
  const row = inbound.locator("li", { hasText: "<b>Caller</b>" });
  await row.waitFor();
  assert.equal(await row.locator("b").count(), 0);
  await row.getByText("Remote callsign (DXHunter, custom)").waitFor();
  await row.getByText(`:${callPort}`, { exact: true }).waitFor();

  // The link listens on the loopback address: a datagram reaches it.
  const peer = await udpPeer(t);
  await peer.send(callPort, "<FREQ>14.074<MODE>FT8 q1abc");
  await eventually(() => k.stderr.includes(`udp: [<b>Caller</b>] rx 27 bytes from 127.0.0.1:${peer.port}`), {
    what: "the datagram in the log",
  });

  // Its switch stops it at once.
  await row.getByRole("checkbox", { name: "Enabled" }).click();
  await eventually(async () => !(await row.getByRole("checkbox", { name: "Enabled" }).isChecked()), { what: "switched off" });
  const listed = await api(k, "ListUDPIntegrations");
  assert.equal(listed.json.result[0].enabled, false);

  // A link whose port is taken: the row is saved and the error shown.
  const holder = await udpPeer(t);
  await prefs.locator("[data-udp-add=inbound]").click();
  await editor.getByLabel("Service").selectOption("adif");
  await editor.getByLabel("Name").fill("Busy");
  await editor.getByLabel("Port").fill(String(holder.port));
  await editor.getByRole("button", { name: "Save" }).click();
  const error = prefs.locator("[data-udp-error]");
  await error.getByText(`listener errors: Busy: listen udp 127.0.0.1:${holder.port}: Address already in use`).waitFor();
  await inbound.locator("li", { hasText: "Busy" }).waitFor();
  await editor.getByRole("button", { name: "Cancel" }).click();

  await prefs.getByRole("button", { name: "Reload all" }).click();
  await prefs
    .locator("[data-udp-notice]")
    .getByText(`Busy: listen udp 127.0.0.1:${holder.port}: Address already in use`, { exact: true })
    .waitFor();

  // An outbound link receives the record of every contact logged here.
  const receiver = await udpPeer(t);
  await prefs.locator("[data-udp-add=outbound]").click();
  assert.equal(await editor.getByLabel("Destination IP").getAttribute("placeholder"), "127.0.0.1");
  await editor.getByLabel("Name").fill("Logger");
  await editor.getByLabel("Port").fill(String(receiver.port));
  await editor.getByRole("button", { name: "Save" }).click();
  await prefs.locator("[data-udp-list=outbound] li", { hasText: "Logger" }).getByText(`→ 127.0.0.1:${receiver.port}`).waitFor();
  const added = await api(k, "AddQSO", [{ callsign: "Q1ABC", band: "20m", mode: "FT8", qso_date: "2024-05-01T10:00:00Z" }]);
  assert.equal(typeof added.json.result, "number", JSON.stringify(added.json));
  await eventually(() => receiver.received.some((r) => r.includes("<CALL:5>Q1ABC")), { what: "the contact's datagram" });

  // Deleting asks first.
  await inbound.locator("li", { hasText: "Busy" }).getByRole("button", { name: "Delete" }).click();
  const confirm = page.getByRole("dialog", { name: "Delete" });
  await confirm.getByText("Delete this UDP connection?").waitFor();
  await confirm.getByRole("button", { name: "Delete" }).click();
  await inbound.locator("li", { hasText: "Busy" }).waitFor({ state: "detached" });
  const after = await api(k, "ListUDPIntegrations");
  assert.deepEqual(
    after.json.result.map((l) => l.name),
    ["<b>Caller</b>", "Logger"],
  );
  clean(page);
});
