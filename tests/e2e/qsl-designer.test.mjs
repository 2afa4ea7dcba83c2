// The QSL card designer in headless Chromium against the real program:
// photos made by the test and chosen in the browser's own picker (the
// browser shell sends them to the core, which keeps copies until the design
// is saved), the three proposals, the editor, saving with its preview and
// default, and deleting. A screenshot of each view goes to the artifacts.
import assert from "node:assert/strict";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import {
  artifactPath,
  browser,
  chooseFile,
  clean,
  eventually,
  openFrame,
  result,
  seededPage,
  serve,
  tapBridge,
  tempDir,
} from "./lib.mjs";

/** Two photos painted by the page itself, written where the core can read them. */
async function writePhotos(page, dir) {
  const photos = await page.evaluate(() => {
    const paint = (w, h, type, draw) => {
      const c = document.createElement("canvas");
      c.width = w;
      c.height = h;
      draw(c.getContext("2d"), w, h);
      return c.toDataURL(type, 0.9).split(",")[1];
    };
    const beach = paint(1200, 800, "image/jpeg", (g, w, h) => {
      const sky = g.createLinearGradient(0, 0, 0, h * 0.55);
      sky.addColorStop(0, "#3d7ab8");
      sky.addColorStop(1, "#9cc7ea");
      g.fillStyle = sky;
      g.fillRect(0, 0, w, h * 0.55);
      for (let y = Math.floor(h * 0.55); y < h; y += 6) {
        for (let x = 0; x < w; x += 6) {
          g.fillStyle = (x * 7 + y * 13) % 5 < 2 ? "#c2a878" : "#8d6e43";
          g.fillRect(x, y, 6, 6);
        }
      }
    });
    const shack = paint(600, 800, "image/png", (g, w, h) => {
      g.fillStyle = "#7a4b2a";
      g.fillRect(0, 0, w, h);
      g.fillStyle = "#ecf0f1";
      for (let i = 0; i < 40; i++) g.fillRect((i * 37) % w, (i * 53) % h, 30, 30);
    });
    return { beach, shack };
  });
  const beach = join(dir, "beach.jpg");
  const shack = join(dir, "shack.png");
  writeFileSync(beach, Buffer.from(photos.beach, "base64"));
  writeFileSync(shack, Buffer.from(photos.shack, "base64"));
  return [beach, shack];
}

async function openDesigner(page) {
  await page.getByRole("menubar").getByRole("menuitem", { name: "Tools", exact: true }).click();
  await page.getByRole("menu").getByRole("menuitem", { name: "QSL Card Designer…" }).click();
  return page.locator("[data-dialog='qsl-designer']");
}

test("designer: photos to proposals, editing, saving with preview and default, deleting", async (t) => {
  const b = await browser(t);
  if (!b) return;
  const transfers = await tempDir(t, "karvex-e2e-tmp-");
  const k = await serve(t, { env: { TMPDIR: transfers } });
  const dir = await tempDir(t, "karvex-qsl-photos-");
  const page = await seededPage(b);
  const probe = await seededPage(b);
  await probe.setContent("<!doctype html><html><body></body></html>");
  const photos = await writePhotos(probe, dir);
  await probe.close();

  const tap = await tapBridge(page);
  await openFrame(page, k);
  const designer = await openDesigner(page);

  // Home: the hint, no templates yet, nothing to generate from.
  await designer.getByText("Pick 1–5 photos — Karvex analyzes them and proposes three card designs with your callsign, name, zones and country placed automatically.").waitFor();
  await designer.getByText("None yet.").waitFor();
  assert.equal(await designer.locator("[data-generate]").isDisabled(), true);
  await designer.getByText("The eQSL e-mail message and the auto-send option are in Settings → E-mail (SMTP).").waitFor();
  await page.screenshot({ path: await artifactPath("qsl-designer-home.png") });

  // Both files travel to the core; the designer works on its copies.
  await chooseFile(page, photos, () => designer.getByRole("button", { name: "Choose photos…" }).click());
  await designer.getByText("2 photo(s) chosen").waitFor({ timeout: 30_000 });
  assert.equal(await designer.locator("[data-designer-error]").count(), 0);
  await designer.getByRole("button", { name: "Generate designs" }).click();

  // Proposals: three cards 352 pixels wide, each made from the photos given.
  await designer.getByText("Pick a design to refine it:").waitFor({ timeout: 30_000 });
  const proposals = designer.locator("[data-proposal] svg");
  await eventually(async () => (await proposals.count()) === 3, { what: "three proposals drawn" });
  for (let i = 0; i < 3; i++) assert.equal(await proposals.nth(i).getAttribute("width"), "352");
  const [copies] = tap.last("QSLGenerateProposals").args;
  assert.deepEqual(copies.map((p) => p.split("/").pop()), ["beach.jpg", "shack.png"]);
  for (const p of copies) assert.ok(p.startsWith(transfers), `${p} is a copy in the transfer folder`);
  // The draft photos came from the core as data URLs of the copies.
  await eventually(() => tap.of("QSLPhotoDataURL").some((c) => c.args[0] === 0 && c.args[1] === copies[0]), {
    what: "the hero photo asked for",
  });
  await eventually(async () => (await designer.locator("[data-proposal] image[data-layer='hero']").count()) === 3, {
    what: "each proposal shows its hero photo",
  });
  await page.screenshot({ path: await artifactPath("qsl-designer-proposals.png") });

  // The editor: the card 760 wide; "Back" returns to the proposals of a new design.
  await designer.locator("[data-proposal='0']").click();
  const card = designer.locator("[data-view-editor] svg").first();
  await card.waitFor();
  assert.equal(await card.getAttribute("width"), "760");
  await designer.getByRole("button", { name: "Back" }).click();
  await designer.getByText("Pick a design to refine it:").waitFor();
  await designer.locator("[data-proposal='0']").click();
  await designer.locator("[data-view-editor] svg").first().waitFor();

  // The callsign in a plain style, so its text is drawn as text, and its
  // placeholders filled for the example contact's station.
  await designer.getByText(/^1\. Callsign/).click();
  await designer.locator("select[name='element_preset']").selectOption("flat_modern");
  await designer.locator("input[name='element_text']").fill("{profile.callsign} de {qso.callsign}");
  const callsign = designer.locator("[data-view-editor] [data-element='callsign'] text").first();
  await eventually(async () => (await callsign.textContent()) === "F4TST de Q0DEMO", {
    what: "the live preview filled the placeholders",
  });

  // Dragging the callsign moves it on the card.
  const before = Number(await callsign.getAttribute("x"));
  const handle = designer.locator("[data-drag='e0']");
  const box = await handle.boundingBox();
  await page.mouse.move(box.x + 5, box.y + 5);
  await page.mouse.down();
  await page.mouse.move(box.x + 45, box.y + 25, { steps: 4 });
  await page.mouse.up();
  // 40 view pixels are 40 × card width / 760 card pixels.
  const cardW = Number((await designer.locator("[data-view-editor] svg").first().getAttribute("viewBox")).split(" ")[2]);
  await eventually(async () => Math.abs(Number(await callsign.getAttribute("x")) - before - (40 * cardW) / 760) < 2, {
    what: "the callsign moved with the pointer",
  });

  // An empty name cannot be saved; a name with markup is shown as text.
  const name = designer.locator("input[name='template_name']");
  await name.fill("   ");
  assert.equal(await designer.locator("[data-save-template]").isDisabled(), true);
  await name.fill("<b>Beach</b> 2026");
  await designer.locator("input[name='template_default']").check();
  await page.screenshot({ path: await artifactPath("qsl-designer-editor.png") });
  await designer.locator("[data-save-template]").click();

  // Home again: the template with its preview and its star.
  const tile = designer.locator("[data-template]");
  const problem = designer.locator("[data-designer-error]");
  await eventually(async () => (await tile.count()) > 0 || (await problem.count()) > 0, { timeoutMs: 30_000, what: "saved" });
  assert.equal(await problem.count(), 0, await problem.first().innerText().catch(() => ""));
  await designer.locator("[data-template] img[data-preview]").waitFor();
  assert.equal(await tile.locator("[data-template-name]").innerText(), "<b>Beach</b> 2026★");
  assert.equal(await tile.locator("b").count(), 0, "the name is not read as markup");
  await tile.locator("[data-default-star]").waitFor();
  assert.equal(await tile.getByRole("button", { name: "Set as default" }).count(), 0);
  const saveCalls = tap.of("QSLSaveTemplate");
  assert.equal(saveCalls.length, 1);
  assert.equal(saveCalls[0].args[0], 0);
  assert.equal(saveCalls[0].args[3], true, "always bound to the profile");
  assert.ok(tap.calls.findIndex((c) => c.op === "QSLSetDefaultTemplate") > tap.calls.findIndex((c) => c.op === "QSLSavePreview"));
  await page.screenshot({ path: await artifactPath("qsl-designer-saved.png") });

  // What the core stored: its own copies of the photos, and a preview 480 wide.
  const [row] = await result(k, "QSLListTemplates");
  assert.equal(row.name, "<b>Beach</b> 2026");
  assert.equal(row.is_default, true);
  const stored = JSON.parse(await result(k, "QSLGetTemplate", [row.id]));
  assert.match(stored.hero.photo, /^img_[0-9a-f]+\.(jpg|png)$/);
  const folder = join(k.dir, "data", "qsl", "templates", String(row.id));
  assert.ok(existsSync(join(folder, stored.hero.photo)));
  for (const e of (stored.elements ?? []).filter((e) => e.type === "insert")) {
    assert.match(e.photo, /^img_[0-9a-f]+\.(jpg|png)$/);
    assert.ok(existsSync(join(folder, e.photo)), e.photo);
  }
  const png = readFileSync(join(folder, "preview.png"));
  assert.equal(png.readUInt32BE(16), 480, "the preview is 480 pixels wide");
  assert.equal(png.readUInt32BE(20), Math.round((480 * stored.card.h) / stored.card.w));
  assert.equal(stored.elements.find((e) => e.type === "callsign").text, "{profile.callsign} de {qso.callsign}");

  // Editing the stored design asks for its photos by its id.
  await tile.getByRole("button", { name: "Edit" }).click();
  await designer.locator("[data-view-editor] image[data-layer='hero']").waitFor();
  assert.ok(tap.of("QSLPhotoDataURL").some((c) => c.args[0] === row.id && c.args[1] === stored.hero.photo));
  await designer.getByRole("button", { name: "Back" }).click();
  await designer.locator("[data-view-home]").waitFor();

  // Deleting asks once more, then the folder goes with the row.
  await tile.getByRole("button", { name: "Delete" }).click();
  await tile.getByRole("button", { name: "Sure?" }).click();
  await designer.getByText("None yet.").waitFor();
  assert.equal(existsSync(folder), false);
  assert.deepEqual(await result(k, "QSLListTemplates"), []);
  clean(page);
});

test("designer: a failure of the core shows in the red line", async (t) => {
  const b = await browser(t);
  if (!b) return;
  const k = await serve(t);
  const dir = await tempDir(t, "karvex-qsl-photos-");
  const broken = join(dir, "photo.png");
  writeFileSync(broken, "not a photo at all");
  const page = await seededPage(b);
  await openFrame(page, k);
  const designer = await openDesigner(page);
  await chooseFile(page, broken, () => designer.getByRole("button", { name: "Choose photos…" }).click());
  await designer.getByText("1 photo(s) chosen").waitFor({ timeout: 30_000 });
  await designer.getByRole("button", { name: "Generate designs" }).click();
  const line = designer.locator("[data-designer-error]");
  await line.waitFor();
  assert.match(await line.innerText(), /^analyze photo\.png: \S/);
  await designer.locator("[data-view-home]").waitFor();
  clean(page);
});
