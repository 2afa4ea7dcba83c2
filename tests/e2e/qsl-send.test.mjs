// Mailing QSL cards in headless Chromium against the real program and a
// local SMTP sink (Debian's aiosmtpd, src/testsupport/smtp_sink.py, on
// 127.0.0.1): the send dialog behind the log's context menu, the dialog
// without a design, and the automatic handler after a contact is logged,
// where two events for one contact give one mail.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { browser, clean, defer, eventually, openFrame, openPreferences, repoRoot, requirePeer, result, seededPage, serve, tapBridge, tempDir } from "./lib.mjs";

/** The sink, its ports, and the summaries of the mails a kind of it accepted. */
async function smtpSink(t) {
  // Debian's own interpreter, which has aiosmtpd, not one another tool put first on PATH.
  const python = "/usr/bin/python3";
  if (!requirePeer(t, existsSync(python), "Debian's python3 with aiosmtpd")) return null;
  const dir = await tempDir(t, "karvex-smtp-");
  const proc = spawn(python, [join(repoRoot, "src", "testsupport", "smtp_sink.py"), dir], { stdio: ["pipe", "pipe", "pipe"] });
  defer(t, () => {
    proc.stdin.end();
    return new Promise((done) => (proc.exitCode !== null ? done() : proc.on("exit", done)));
  });
  let out = "";
  let err = "";
  proc.stderr.on("data", (s) => (err += s));
  const ports = await new Promise((resolve) => {
    proc.stdout.on("data", (s) => {
      out += s;
      if (out.includes("\n")) resolve(JSON.parse(out.split("\n")[0]));
    });
    proc.on("exit", () => resolve(null));
  });
  if (!requirePeer(t, ports, `the SMTP sink (${err.trim()})`)) return null;
  const mails = (kind) => {
    const folder = join(dir, kind);
    if (!existsSync(folder)) return [];
    return readdirSync(folder)
      .filter((n) => n.endsWith(".json"))
      .sort((a, b) => parseInt(a) - parseInt(b))
      .map((n) => JSON.parse(readFileSync(join(folder, n), "utf8")));
  };
  return { ports, mails };
}

const EMAIL_SECTION = "E-mail (SMTP)";

function logRow(page, callsign) {
  return page.locator("[data-grid=log] .ag-row", {
    has: page.locator(".ag-cell[col-id=callsign]", { hasText: new RegExp(`^${callsign.replace("/", "\\/")}$`) }),
  });
}

/** A design stored with a photo the page painted, the profile's default. */
async function storedDesign(k, b, dir) {
  const painter = await b.newPage();
  const png = await painter.evaluate(() => {
    const c = document.createElement("canvas");
    c.width = 1200;
    c.height = 800;
    const g = c.getContext("2d");
    g.fillStyle = "#3d7ab8";
    g.fillRect(0, 0, 1200, 440);
    for (let y = 440; y < 800; y += 6) {
      for (let x = 0; x < 1200; x += 6) {
        g.fillStyle = (x * 7 + y * 13) % 5 < 2 ? "#c2a878" : "#8d6e43";
        g.fillRect(x, y, 6, 6);
      }
    }
    return c.toDataURL("image/png").split(",")[1];
  });
  await painter.close();
  const photo = join(dir, "beach.png");
  writeFileSync(photo, Buffer.from(png, "base64"));
  const [draft] = await result(k, "QSLGenerateProposals", [[photo]]);
  const id = await result(k, "QSLSaveTemplate", [0, "Beach", draft, true]);
  await result(k, "QSLSetDefaultTemplate", [id]);
  return id;
}

async function sendFromMenu(page, callsign) {
  await logRow(page, callsign).click({ button: "right" });
  await page.getByRole("menu").getByRole("menuitem", { name: "Send Karvex QSL by e-mail" }).click();
  return page.locator("[data-dialog='send-card']");
}

test("card mail: the dialog, without and with a design, and automatic cards after logging", { timeout: 240_000 }, async (t) => {
  const b = await browser(t);
  if (!b) return;
  const sink = await smtpSink(t);
  if (!sink) return;
  const k = await serve(t);
  const dir = await tempDir(t, "karvex-qsl-photo-");
  await result(k, "SaveEmailSettings", [
    {
      enabled: false,
      smtp_host: "127.0.0.1",
      smtp_port: sink.ports.noauth,
      smtp_user: "",
      smtp_password: "",
      from: "F4TST <f4tst@example.org>",
      reply_to: "",
      encryption: "none",
      auth: false,
      auto_send: false,
      subject: "",
      body: "",
    },
  ]);
  const qso = await result(k, "AddQSO", [
    { id: 0, callsign: "EA8/DL1ABC", band: "20m", mode: "SSB", qso_date: "2026-05-17T14:02:00Z", email: "ea8@example.org" },
  ]);

  const page = await seededPage(b);
  const tap = await tapBridge(page);
  await openFrame(page, k);
  await logRow(page, "EA8/DL1ABC").waitFor();

  // Without a design the dialog leads to the designer.
  let dialog = await sendFromMenu(page, "EA8/DL1ABC");
  await dialog.getByText("No QSL template yet — design one first (drop a few photos, pick a layout).").waitFor();
  await dialog.getByRole("button", { name: "Open the designer" }).click();
  await page.locator("[data-dialog='qsl-designer']").waitFor();
  await page.keyboard.press("Escape");
  await page.locator("[data-dialog='qsl-designer']").waitFor({ state: "detached" });

  // With one: the preview, then the mail with the card as its only attachment.
  const design = await storedDesign(k, b, dir);
  dialog = await sendFromMenu(page, "EA8/DL1ABC");
  const preview = dialog.locator("svg").first();
  await preview.waitFor({ timeout: 30_000 });
  assert.equal(await preview.getAttribute("width"), "740");
  await dialog.getByRole("button", { name: "Send" }).click();
  await dialog.getByText("Karvex QSL sent.").waitFor({ timeout: 60_000 });
  await dialog.waitFor({ state: "detached", timeout: 30_000 });
  let mails = sink.mails("noauth");
  assert.equal(mails.length, 1);
  assert.deepEqual(mails[0].rcpt_tos, ["ea8@example.org"]);
  assert.equal(mails[0].headers.subject, "eQSL — EA8/DL1ABC de F4TST");
  assert.equal(mails[0].attachments.length, 1);
  assert.equal(mails[0].attachments[0].name, "EA8_DL1ABC_20260517_1402.jpg");
  const card = readFileSync(join(k.dir, "data", "qsl", "outbox", "EA8_DL1ABC_20260517_1402.jpg"));
  assert.equal(mails[0].attachments[0].sha256, createHash("sha256").update(card).digest("hex"));
  assert.ok(card.length <= 800 * 1024, `${card.length} bytes`);
  assert.deepEqual([card[0], card[1]], [0xff, 0xd8], "a JPEG");
  const send = tap.last("SendEQSL");
  assert.deepEqual(send.args.slice(0, 2), [qso, design]);
  const stored = await result(k, "GetQSO", [qso]);
  assert.match(stored.extras.APP_KARVEX_QSL_SENT, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
  await eventually(() => tap.events.some((e) => e.event === "qsl:sent" && e.payload === qso), { what: "qsl:sent" });

  // Automatic: a logged contact with an address gets its card without the
  // operator; the same event twice gives one mail.
  await result(k, "QSLSaveEmailTemplates", [{ subject: "Card for {CALL}", body: "73 de {MYCALL}", auto_send: true }]);
  const auto = await result(k, "AddQSO", [
    { id: 0, callsign: "K1XYZ", band: "40m", mode: "CW", qso_date: "2026-05-18T09:30:00Z", email: "k1@example.org" },
  ]);
  await eventually(() => tap.events.some((e) => e.event === "qsl:autosend" && e.payload?.qsoId === auto), {
    what: "qsl:autosend",
    timeoutMs: 30_000,
  });
  tap.emit("qsl:autosend", { qsoId: auto, templateId: design, callsign: "K1XYZ" });
  await page.getByText("Karvex QSL sent to K1XYZ").waitFor({ timeout: 60_000 });
  mails = sink.mails("noauth");
  assert.equal(mails[1].headers.subject, "Card for K1XYZ");

  // A failure reaches the operator as the automatic handler's toast.
  await result(k, "SaveEmailSettings", [
    { enabled: false, smtp_host: "", smtp_port: 587, smtp_user: "", smtp_password: "", from: "", reply_to: "",
      encryption: "none", auth: false, auto_send: false, subject: "", body: "" },
  ]);
  const k2 = await result(k, "AddQSO", [
    { id: 0, callsign: "K2XYZ", band: "40m", mode: "CW", qso_date: "2026-05-18T09:40:00Z", email: "k2@example.org" },
  ]);
  await page.getByText("Auto eQSL: SMTP server not configured").waitFor({ timeout: 60_000 });

  // The automatic jobs run one at a time in the order their events came: a
  // second card for K1XYZ would have been sent before this one for K2XYZ.
  await eventually(() => tap.answers("SendEQSL") === tap.of("SendEQSL").length, { what: "every card call answered" });
  assert.deepEqual(tap.of("SendEQSL").slice(1).map((c) => c.args[0]), [auto, k2], "one card call for the two K1XYZ events");
  assert.equal(sink.mails("noauth").length, 2, "one mail for the two events");
  clean(page);
});

test("card mail: the E-mail preferences hold the card's texts and switch", async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const page = await seededPage(b);
  await openFrame(page, k);
  const prefs = await openPreferences(page, EMAIL_SECTION);
  const block = prefs.locator("[data-card-mail]");
  await block.getByText("Karvex QSL card e-mail").waitFor();
  await block.getByText("Message sent with the QSL card. Variables:").waitFor();
  assert.equal(await block.locator("input[name='qsl_email_subject']").inputValue(), "eQSL — {CALL} de {MYCALL}");
  await block.locator("input[name='qsl_email_subject']").fill("QSL {CALL}");
  await block.locator("input[name='qsl_auto_send']").check();
  await prefs.getByRole("button", { name: "Save", exact: true }).click();
  await eventually(async () => (await result(k, "QSLGetEmailTemplates")).auto_send === true, { what: "saved" });
  assert.deepEqual(await result(k, "QSLGetEmailTemplates"), {
    subject: "QSL {CALL}",
    body: "Hi,\n\nThank you for our QSO! Please find attached your eQSL card.\n\n{DATE}  ·  {BAND}  ·  {MODE}\n\n73,\n{MYCALL}",
    auto_send: true,
  });
  clean(page);
});
