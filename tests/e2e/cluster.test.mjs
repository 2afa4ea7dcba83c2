// The Cluster tab, its Main-tab pane and the DX Cluster preferences against
// the real program and a fake cluster node on loopback: servers are saved
// through the editor, the node's lines and spots reach the page (as text),
// the worked statuses are asked once per batch, typed commands and spots go
// to the master server, and a matching alert rule shows its notice.
import assert from "node:assert/strict";
import net from "node:net";
import { test } from "node:test";

import { api, browser, clean, defer, eventually, openFrame, result, seededPage, serve, tapBridge } from "./lib.mjs";

const T = { timeout: 120_000 };

/** A cluster node: takes one connection after another and records what each client sent. */
async function fakeNode(t) {
  const conns = [];
  const server = net.createServer((s) => {
    const c = { socket: s, received: "" };
    conns.push(c);
    s.on("data", (d) => (c.received += d.toString("latin1")));
    s.on("error", () => {});
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  defer(t, () => {
    for (const c of conns) c.socket.destroy();
    return new Promise((resolve) => server.close(resolve));
  });
  return {
    port: server.address().port,
    connections: () => conns.length,
    received: () => conns.at(-1)?.received ?? "",
    send: (text) => conns.at(-1).socket.write(text),
  };
}

async function openPrefs(page, section) {
  await page.getByRole("menubar").getByRole("menuitem", { name: "Edit", exact: true }).click();
  await page.getByRole("menu").getByRole("menuitem", { name: "Preferences…" }).click();
  const prefs = page.getByRole("dialog", { name: "Preferences" });
  await prefs.getByRole("button", { name: "Save", exact: true }).and(prefs.locator(":enabled")).waitFor();
  await prefs.locator("nav").getByRole("button", { name: section, exact: true }).click();
  await prefs.locator("[data-section-panel] h3").filter({ hasText: section }).waitFor();
  return prefs;
}

test("a server saved in the preferences connects and its spots reach the Cluster tab", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const node = await fakeNode(t);
  await result(k, "SaveAlertRule", [{ name: "Italy", enabled: true, visual: true, sound: false, again_after_min: -1, countries: ["Italy"] }]);
  await result(k, "SetUIPref", ["mainPaneLeft", "cluster"]);
  const page = await seededPage(b);
  const watch = await tapBridge(page);
  await openFrame(page, k);

  // The editor: port 7300 for a new server, the profile as placeholder, no
  // save without a name or host; name and host trimmed, login upper-cased.
  const prefs = await openPrefs(page, "DX Cluster");
  await prefs.getByTestId("cluster-add").click();
  const editor = prefs.getByTestId("cluster-editor");
  assert.equal(await editor.getByTestId("server-port").inputValue(), "7300");
  await eventually(async () => (await editor.getByTestId("server-login").getAttribute("placeholder")) === "F4TST", { what: "profile as placeholder" });
  await editor.getByTestId("server-name").fill("   ");
  await editor.getByTestId("server-save").click();
  await editor.getByRole("alert").filter({ hasText: "A name and a host are needed." }).waitFor();
  assert.equal(watch.of("SaveClusterServer").length, 0);
  await editor.getByTestId("server-name").fill("  Test node  ");
  await editor.getByTestId("server-host").fill(" 127.0.0.1 ");
  await editor.getByTestId("server-port").fill(String(node.port));
  await editor.getByTestId("server-login").fill("f4tst-2");
  await editor.getByTestId("server-password").fill("s3cret");
  await editor.getByTestId("server-save").click();
  await eventually(async () => node.connections() === 1, { what: "node connected" });
  const saved = watch.last("SaveClusterServer").args[0];
  assert.equal(saved.name, "Test node");
  assert.equal(saved.host, "127.0.0.1");
  assert.equal(saved.login_override, "F4TST-2");
  const listed = await result(k, "ListClusterServers");
  assert.equal(listed.length, 1);
  assert.equal("password" in listed[0], false);

  // On a loaded machine the blind login (1.5 s after connecting) can go out
  // before the prompt is read, and the prompt is then answered again.
  const received = () => node.received().replace(/^(F4TST-2\r\n)+/, "F4TST-2\r\n");
  node.send("login: \r\n");
  await eventually(async () => received() === "F4TST-2\r\n", { what: "login sent" });
  node.send("password: \r\n");
  await eventually(async () => received() === "F4TST-2\r\ns3cret\r\n", { what: "password sent" });
  node.send("Hello F4TST-2 <b>welcome</b>\r\n");
  await prefs.locator("[data-server='Test node'] [data-testid='server-state']").filter({ hasText: "connected" }).waitFor();
  await page.keyboard.press("Escape");
  await page.getByTestId("cluster-light").locator(".bg-success").waitFor();

  // Spots: shown as text, one status request per batch.
  await page.getByRole("tab", { name: "Cluster", exact: true }).click();
  const view = page.getByTestId("cluster-view");
  await view.locator("[data-state='connected']").waitFor();
  const asked = watch.of("ClusterSpotStatuses").length;
  node.send(
    "DX de W3LPL:     14025.0  IK1ABC       <img src=x onerror=alert(1)>   1234Z\r\n" +
      "DX de W3LPL:     14074.0  DL1ABC       cq                             1235Z\r\n",
  );
  await view.locator("tr[data-call='DL1ABC']").waitFor();
  await view.locator("tr[data-call='IK1ABC'][data-status='new']").waitFor();
  assert.equal(await view.locator("tr[data-call='IK1ABC'] [data-testid='spot-comment']").textContent(), "<img src=x onerror=alert(1)>");
  assert.equal(await page.locator("img[src=x]").count(), 0);
  await view.getByTestId("cluster-console").getByText("Hello F4TST-2 <b>welcome</b>").waitFor();
  // Both spots come in one write; the page batches what arrives within
  // 50 ms, which a loaded machine may stretch over two batches. Each key is
  // asked once, in arrival order.
  const batches = watch.of("ClusterSpotStatuses").slice(asked);
  assert.ok(batches.length >= 1 && batches.length <= 2, `${batches.length} status requests`);
  assert.deepEqual(
    batches.flatMap((b) => b.args[0]),
    [
      { call: "IK1ABC", band: "20m", mode: "CW" },
      { call: "DL1ABC", band: "20m", mode: "FT8" },
    ],
  );
  // The Main tab's pane shows the same spots.
  await page.getByRole("tab", { name: "Main", exact: true }).click();
  await page.locator("[data-pane='cluster'] [data-testid='cluster-pane'] tr[data-call='IK1ABC']").waitFor();
  await page.getByRole("tab", { name: "Cluster", exact: true }).click();
  // The rule for Italy fires its notice.
  await page.getByText("Alert Italy: IK1ABC on 20m (Italy)").first().waitFor();

  // A typed command goes to the master, trimmed.
  await eventually(async () => /Test node/.test(await view.getByTestId("cluster-command").getAttribute("placeholder")), { what: "master named" });
  await view.getByTestId("cluster-command").fill("  sh/dx 5  ");
  await view.getByTestId("cluster-command").press("Enter");
  await eventually(async () => node.received().endsWith("sh/dx 5\r\n"), { what: "command sent" });

  // The spot dialog.
  await view.getByTestId("cluster-spot-open").click();
  const dialog = page.getByRole("dialog", { name: "Send a spot" });
  await dialog.getByTestId("spot-dx").fill(" k1abc ");
  await dialog.getByTestId("spot-freq").fill("14025.5");
  await dialog.getByTestId("spot-comment-input").fill("up 2");
  await dialog.getByTestId("spot-send").click();
  await eventually(async () => node.received().endsWith("DX 14025.5 K1ABC up 2\r\n"), { what: "spot sent" });
  await view.getByText("Spot of K1ABC sent through Test node").waitFor();

  // Disconnected: the node's spots leave the list and the light goes out.
  await api(k, "DisconnectAllClusters");
  await eventually(async () => (await view.locator("tr[data-call]").count()) === 0, { what: "spots dropped" });
  await page.getByTestId("cluster-light").locator(".bg-mx-none").waitFor();
  clean(page);
});

test("the preferences toggle, reorder and delete servers", T, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  for (const [name, order] of [["Alpha", 0], ["Bravo", 1]]) {
    await result(k, "SaveClusterServer", [{ name, host: "127.0.0.1", port: 1, enabled: false, sort_order: order }]);
  }
  const page = await seededPage(b);
  const watch = await tapBridge(page);
  await openFrame(page, k);
  const prefs = await openPrefs(page, "DX Cluster");
  const rows = prefs.getByTestId("cluster-servers").locator("tr");
  await eventually(async () => (await rows.count()) === 2, { what: "two servers listed" });

  await prefs.locator("[data-server='Bravo']").getByRole("button", { name: "Move up" }).click();
  await eventually(async () => (await rows.first().getAttribute("data-server")) === "Bravo", { what: "reordered" });
  const saves = watch.of("SaveClusterServer").map((c) => [c.args[0].name, c.args[0].sort_order]);
  assert.deepEqual(saves, [["Bravo", 0], ["Alpha", 1]]);

  await prefs.locator("[data-server='Alpha']").getByRole("checkbox", { name: "Enabled" }).click();
  await eventually(async () => (await result(k, "ListClusterServers")).find((s) => s.name === "Alpha").enabled === true, { what: "enabled" });

  await prefs.locator("[data-server='Alpha']").getByRole("button", { name: "Delete" }).click();
  const confirm = page.getByRole("dialog", { name: "Delete server" });
  await confirm.getByText("Delete the cluster server Alpha?").waitFor();
  await confirm.getByRole("button", { name: "Delete" }).click();
  await eventually(async () => (await result(k, "ListClusterServers")).length === 1, { what: "deleted" });
  clean(page);
});
