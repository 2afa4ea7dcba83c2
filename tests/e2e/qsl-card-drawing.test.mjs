// The page's drawing of a QSL card, in headless Chromium with fixture
// render models: the layers and styles checked on the pixels and the
// drawing, and reference renderings compared with golden images kept in
// tests/e2e/golden/qsl/ (KARVEX_UPDATE_GOLDEN=1 writes them anew). The
// card code is the page's own, bundled by the page's build tool; the fonts
// are the card fonts the build made for the program.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { test } from "node:test";

import { artifactsDir, browser, clean, newPage, repoRoot, requirePeer, tempDir } from "./lib.mjs";

const goldenDir = join(repoRoot, "tests", "e2e", "golden", "qsl");
// Antialiasing may move by a shade between runs: a pixel counts as
// different past 24 per channel, and a card may differ in 0.5% of them.
const CHANNEL_TOLERANCE = 24;
const PIXEL_SHARE = 0.005;

const FONTS = [
  ["Archivo Black", "display", "ArchivoBlack-Regular.ttf", false],
  ["Lilita One", "display", "LilitaOne-Regular.ttf", false],
  ["Baloo 2", "display", "Baloo2-Variable.ttf", true],
  ["Oswald", "display", "Oswald-Variable.ttf", true],
  ["Alfa Slab One", "display", "AlfaSlabOne-Regular.ttf", false],
  ["Rye", "display", "Rye-Regular.ttf", false],
  ["Great Vibes", "script", "GreatVibes-Regular.ttf", false],
  ["Allura", "script", "Allura-Regular.ttf", false],
];

/** The card fonts the build made (beside the executable's build folder). */
function cardFonts() {
  const bin = process.env.KARVEX_BIN ?? "";
  const dir = join(dirname(bin), "..", "core", "resources", "qsl_assets", "fonts");
  if (!bin || !existsSync(dir)) return null;
  return FONTS.map(([family, kind, file, variable]) => ({
    family,
    kind,
    variable,
    data: readFileSync(join(dir, file)).toString("base64"),
  }));
}

function flagURL(code) {
  const svg = readFileSync(join(repoRoot, "frontend", "node_modules", "flag-icons", "flags", "4x3", `${code}.svg`));
  return `data:image/svg+xml;base64,${svg.toString("base64")}`;
}

async function bundle(t) {
  const dir = await tempDir(t, "karvex-qslcard-");
  const entry = join(dir, "entry.ts");
  const src = join(repoRoot, "frontend", "src", "qslcard");
  writeFileSync(
    entry,
    `export { drawCard, cardSVGText } from ${JSON.stringify(join(src, "card.ts"))};\n` +
      `export { installCardFonts } from ${JSON.stringify(join(src, "fonts.ts"))};\n` +
      `export { AssetLoader } from ${JSON.stringify(join(src, "assets.ts"))};\n`,
  );
  const require = createRequire(join(repoRoot, "frontend", "package.json"));
  const vite = await import(require.resolve("vite"));
  const out = await vite.build({
    configFile: false,
    logLevel: "silent",
    root: join(repoRoot, "frontend"),
    build: { write: false, minify: false, lib: { entry, formats: ["es"], fileName: "qslcard" } },
  });
  return (Array.isArray(out) ? out[0] : out).output[0].code;
}

/**
 * A page with the card code, the fixture photos drawn by the page itself
 * (so they are the same on every run) and helpers that draw a model and
 * read its pixels.
 */
async function cardPage(t) {
  const b = await browser(t);
  if (!b) return null;
  const fonts = cardFonts();
  if (!requirePeer(t, fonts, "the built card fonts (build the program, pass it to tests/e2e/run)")) return null;
  const code = await bundle(t);
  const page = await newPage(b);
  await page.setContent("<!doctype html><html><body style='margin:0;background:#fff'></body></html>");
  await page.addScriptTag({ type: "module", content: `${code}\nwindow.__qsl = { drawCard, cardSVGText, installCardFonts, AssetLoader };` });
  await page.waitForFunction(() => window.__qsl);
  await page.evaluate(
    ({ fonts, flags }) => {
      const photo = (w, h, paint) => {
        const c = document.createElement("canvas");
        c.width = w;
        c.height = h;
        paint(c.getContext("2d"), w, h);
        return { url: c.toDataURL("image/png"), width: w, height: h };
      };
      const landscape = photo(600, 400, (g, w, h) => {
        g.fillStyle = "#3d7ab8";
        g.fillRect(0, 0, w, h * 0.55);
        g.fillStyle = "#2f6b2f";
        g.fillRect(0, h * 0.55, w, h);
        g.fillStyle = "#f2c14e";
        g.fillRect(w * 0.7, h * 0.1, 80, 80);
        g.fillStyle = "#7a4b2a";
        g.fillRect(w * 0.2, h * 0.35, 40, 140);
      });
      const portrait = photo(300, 400, (g, w, h) => {
        g.fillStyle = "#c0392b";
        g.fillRect(0, 0, w, h);
        g.fillStyle = "#ecf0f1";
        g.fillRect(w * 0.25, h * 0.25, w * 0.5, h * 0.5);
      });
      window.__fixtures = {
        fonts,
        photos: new Map([
          ["hero.jpg", landscape],
          ["tall.jpg", portrait],
        ]),
        flags: new Map(Object.entries(flags)),
      };
      window.__assets = (withFonts) => ({
        photos: window.__fixtures.photos,
        flags: window.__fixtures.flags,
        fonts: withFonts ? window.__fixtures.fonts : [],
      });
      // Rasterises a drawing as the mailed card is: its SVG text as an image.
      window.__raster = async (svg) => {
        const text = window.__qsl.cardSVGText(svg);
        const url = URL.createObjectURL(new Blob([text], { type: "image/svg+xml" }));
        const img = new Image();
        await new Promise((ok, bad) => {
          img.onload = ok;
          img.onerror = () => bad(new Error("the drawing does not load as an image"));
          img.src = url;
        });
        const c = document.createElement("canvas");
        c.width = Number(svg.getAttribute("width"));
        c.height = Number(svg.getAttribute("height"));
        const g = c.getContext("2d");
        g.drawImage(img, 0, 0);
        URL.revokeObjectURL(url);
        return c;
      };
      // The loader as the designer uses it, its source handing out the
      // fixtures' data URLs and counting what it was asked for.
      window.__fetched = [];
      window.__loader = new window.__qsl.AssetLoader({
        photo: async (ref) => {
          window.__fetched.push(`photo ${ref}`);
          const p = window.__fixtures.photos.get(ref);
          if (!p) throw new Error(`photo ${ref} not available`);
          return p.url;
        },
        flag: async (code) => {
          window.__fetched.push(`flag ${code}`);
          return window.__fixtures.flags.get(code) ?? "";
        },
        fonts: async () => {
          window.__fetched.push("fonts");
          return window.__fixtures.fonts;
        },
      });
      window.__draw = async (model, { width = 827, fontsReady = true } = {}) => {
        const assets = await window.__loader.load(model);
        const svg = window.__qsl.drawCard(model, assets, { width, fontsReady });
        const canvas = await window.__raster(svg);
        return { svg, canvas };
      };
      // A card of the proposer's size over the landscape photo.
      window.__model = (elements, hero = {}) => ({
        template: {
          schema: 1,
          name: "x",
          card: { w: 1654, h: 1063, dpi: 300, bleed_px: 35 },
          hero: { photo: "hero.jpg", crop: { x: 0, y: 0, w: 600, h: 400 }, ...hero },
          elements,
        },
        qso_fields: {},
      });
      window.__pixel = (canvas, x, y) => Array.from(canvas.getContext("2d").getImageData(x, y, 1, 1).data.slice(0, 3));
    },
    { fonts, flags: { fr: flagURL("fr"), "gb-eng": flagURL("gb-eng") } },
  );
  await page.evaluate(() => window.__qsl.installCardFonts(window.__fixtures.fonts));
  return page;
}

/** A card of the proposer's size over the fixture photo. */
function model(elements, extra = {}) {
  return {
    template: {
      schema: 1,
      name: "fixture",
      card: { w: 1654, h: 1063, dpi: 300, bleed_px: 35 },
      hero: { photo: "hero.jpg", crop: { x: 0, y: 0, w: 600, h: 400 }, ...(extra.hero ?? {}) },
      elements,
      ...(extra.qso_box ? { qso_box: extra.qso_box } : {}),
    },
    qso_fields: extra.qso_fields ?? {},
  };
}

const text = (type, s, preset, more = {}) => ({
  type,
  x: 80,
  y: 80,
  text: s,
  font: "Archivo Black",
  size: 160,
  style_preset: preset,
  ...more,
});

const BOX = {
  enabled: true,
  x: 64,
  y: 733,
  w: 700,
  h: 260,
  bg: "#ffffff",
  bg_opacity: 0.85,
  radius: 18,
  title: "Confirming QSO with K1XYZ",
  fields: ["qso_date", "time_on", "band", "mode", "rst_sent"],
  footer: "Tnx fer QSO — 73!",
};

test("card drawing: layers, hidden parts, crop and view size", async (t) => {
  const page = await cardPage(t);
  if (!page) return;
  const got = await page.evaluate(async () => {
    const hidden = { type: "callsign", x: 100, y: 100, text: "HIDDEN", font: "Archivo Black", size: 300, style_preset: "flat_modern", hidden: true };
    const m = {
      template: {
        schema: 1,
        name: "x",
        card: { w: 1654, h: 1063, dpi: 300, bleed_px: 35 },
        hero: { photo: "hero.jpg", crop: { x: 0, y: 0, w: 0, h: 400 } },
        elements: [hidden, { type: "insert", x: 900, y: 100, photo: "tall.jpg", w: 300, hidden: true }],
        qso_box: { enabled: false, x: 64, y: 600, w: 600, h: 300, bg: "#ff0000", bg_opacity: 1, radius: 0, title: "T", fields: [], footer: "" },
      },
      qso_fields: {},
    };
    const { svg, canvas } = await window.__draw(m);
    const withScrim = structuredClone(m);
    withScrim.template.hero.scrim = { enabled: true, color: "#ffffff", opacity: 0.5 };
    const scrimmed = await window.__draw(withScrim);
    const sized = window.__qsl.drawCard(m, window.__assets(false), { width: 352, fontsReady: false });
    return {
      layers: [...svg.querySelectorAll("[data-layer],[data-element]")].map((n) => n.getAttribute("data-layer") ?? n.getAttribute("data-element")),
      centre: window.__pixel(canvas, 413, 265),
      underHidden: window.__pixel(canvas, 150, 80),
      underBox: window.__pixel(canvas, 150, 350),
      scrimmed: window.__pixel(scrimmed.canvas, 413, 265),
      size: [sized.getAttribute("width"), sized.getAttribute("height")],
    };
  });
  assert.deepEqual(got.layers, ["fill"], "a zero crop side draws no photo; hidden parts and a disabled box nothing");
  assert.deepEqual(got.centre, [0x1a, 0x24, 0x33]);
  assert.deepEqual(got.underHidden, [0x1a, 0x24, 0x33]);
  assert.deepEqual(got.underBox, [0x1a, 0x24, 0x33]);
  // Half white over #1a2433.
  for (const [c, want] of got.scrimmed.map((c, i) => [c, Math.round((255 + [0x1a, 0x24, 0x33][i]) / 2)])) {
    assert.ok(Math.abs(c - want) <= 1, `scrim pixel ${got.scrimmed} against ${want}`);
  }
  assert.deepEqual(got.size, ["352", String(Math.round((352 * 1063) / 1654))]);
  clean(page);
});

test("card drawing: the hero's crop covers the card", async (t) => {
  const page = await cardPage(t);
  if (!page) return;
  // The crop is the photo's right half, stretched over the card: its sky
  // above, its ground below, and its sun (x 420–500 of 600) left of the middle.
  const got = await page.evaluate(async () => {
    const m = window.__model([], { crop: { x: 300, y: 0, w: 300, h: 400 } });
    const { canvas } = await window.__draw(m);
    return { sky: window.__pixel(canvas, 20, 20), ground: window.__pixel(canvas, 20, 500), sun: window.__pixel(canvas, 400, 100) };
  });
  assert.deepEqual(got.sky, [0x3d, 0x7a, 0xb8]);
  assert.deepEqual(got.ground, [0x2f, 0x6b, 0x2f]);
  assert.deepEqual(got.sun, [0xf2, 0xc1, 0x4e]);
  clean(page);
});

test("card drawing: country, outline and shadow fallbacks, text as text", async (t) => {
  const page = await cardPage(t);
  if (!page) return;
  const got = await page.evaluate(async () => {
    const m = window.__model([
      { type: "country", x: 100, y: 100, size: 40, flag: "", label: "England" },
      { type: "country", x: 100, y: 300, size: 40, flag: "gb-eng", label: "auto" },
      { type: "operator", x: 100, y: 500, text: "Op", font: "Great Vibes", size: 80, style_preset: "script_white" },
      { type: "callsign", x: 100, y: 700, text: "<b>K1XYZ</b>", font: "Rye", size: 80, style_preset: "classic_white_outline" },
    ]);
    window.__fetched.length = 0;
    await window.__draw(m);
    const { svg } = await window.__draw(m);
    const fetched = [...window.__fetched];
    const countries = svg.querySelectorAll("[data-element=country]");
    const label = countries[0].querySelector("text");
    const script = svg.querySelector("[data-preset=script_white] text:not([data-layer])");
    const classic = svg.querySelector("[data-preset=classic_white_outline] [data-layer=shadow]");
    return {
      labelX: Number(label.getAttribute("x")),
      firstImages: countries[0].querySelectorAll("image").length,
      second: [countries[1].querySelectorAll("image").length, countries[1].querySelectorAll("text").length],
      script: [script.getAttribute("stroke"), script.getAttribute("stroke-width")],
      shadow: classic.getAttribute("transform"),
      callsignText: svg.querySelector("[data-preset=classic_white_outline] text").textContent,
      markup: svg.querySelectorAll("b").length,
      fetched,
    };
  });
  assert.ok(Math.abs(got.labelX - (100 + 1.4 * 40 * (4 / 3) + 16)) < 1e-9, `the label starts 16 px right of where the flag would end (${got.labelX})`);
  assert.equal(got.firstImages, 0);
  assert.deepEqual(got.second, [1, 0], "a flag, and no text for a label left at auto");
  assert.deepEqual(got.script, ["#22364e", "2"]);
  assert.equal(got.shadow, "translate(5 8)");
  assert.equal(got.callsignText, "<b>K1XYZ</b>");
  assert.equal(got.markup, 0, "a text never becomes markup");
  // Each asset once, however often the card is drawn; no flag fetched for
  // an empty one.
  assert.deepEqual(got.fetched.sort(), ["flag gb-eng", "fonts", "photo hero.jpg"]);
  clean(page);
});

test("card drawing: gel text falls back to vectors until the fonts are ready", async (t) => {
  const page = await cardPage(t);
  if (!page) return;
  const got = await page.evaluate(async () => {
    const m = window.__model([
      { type: "callsign", x: 80, y: 80, text: "DL1ABC", font: "Alfa Slab One", size: 200, style_preset: "gel_gold" },
    ]);
    const early = window.__qsl.drawCard(m, window.__assets(true), { width: 827, fontsReady: false });
    const late = window.__qsl.drawCard(m, window.__assets(true), { width: 827, fontsReady: true });
    const img = late.querySelector("[data-gel]");
    const bitmap = new Image();
    await new Promise((ok) => {
      bitmap.onload = ok;
      bitmap.src = img.getAttribute("href");
    });
    return {
      early: [early.querySelector("[data-fallback=vector]") !== null, early.querySelector("[data-gel]") === null],
      late: late.querySelector("[data-fallback]") === null,
      placed: [img.getAttribute("x"), img.getAttribute("y")],
      // Twice the resolution of its place on the card.
      scale: bitmap.naturalWidth / Number(img.getAttribute("width")),
      fontRules: early.querySelector("style").textContent.match(/@font-face/g).length,
    };
  });
  assert.deepEqual(got.early, [true, true]);
  assert.equal(got.late, true);
  assert.deepEqual(got.placed, ["80", "80"]);
  assert.equal(got.scale, 2);
  assert.equal(got.fontRules, 8, "the fonts travel inside the drawing");
  clean(page);
});

// ---- Reference renderings.

const REFERENCES = {
  "presets-glossy": model(
    [
      text("callsign", "DL1ABC", "gel_gold", { font: "Alfa Slab One", size: 200, x: 60, y: 40 }),
      text("callsign", "K1XYZ", "gel_silver", { font: "Archivo Black", size: 150, x: 60, y: 330, style_params: { fx: { gloss: 0.4, plump: 0.05 } } }),
      text("operator", "Anna", "script_white", { font: "Great Vibes", size: 140, x: 1000, y: 300, style_params: { shadow: { dx: 4, dy: 6, blur: 4, color: "#000000", opacity: 0.6 } } }),
      text("info_line", "CQ 14 · ITU 28", "outlined_white", { font: "Oswald", size: 60, x: 60, y: 600 }),
      text("info_line", "Rig: IC-7300 · Ant: EFHW", "flat_modern", { font: "Baloo 2", size: 50, x: 60, y: 700, style_params: { color: "#ffe9a8" } }),
    ],
    { hero: { scrim: { enabled: true, color: "#0b1a2e", opacity: 0.25 } } },
  ),
  "presets-vintage": model([
    text("callsign", "OH2XX", "gel_gold_grunge", { font: "Rye", size: 190, x: 60, y: 60 }),
    text("callsign", "G4ABC", "gel_silver_grunge", { font: "Lilita One", size: 190, x: 60, y: 380, style_params: { fx: { slant: -0.2, depth: 14 } } }),
    text("operator", "Jürgen Łukasz", "classic_white_outline", { font: "Allura", size: 110, x: 820, y: 700 }),
  ]),
  "inserts-country-box": model(
    [
      { type: "insert", x: 1150, y: 80, photo: "tall.jpg", w: 320, border_px: 10, shadow: true, rotate: 6 },
      { type: "insert", x: 900, y: 520, photo: "hero.jpg", w: 360, border_px: 6, shadow: false, rotate: -4 },
      { type: "country", x: 64, y: 560, size: 44, flag: "gb-eng", label: "England" },
      { type: "country", x: 64, y: 40, size: 44, flag: "", label: "No flag" },
      text("callsign", "M0ABC", "classic_white_outline", { font: "Archivo Black", size: 170, x: 64, y: 200, rotate: -3 }),
    ],
    {
      qso_box: BOX,
      qso_fields: { qso_date: "2026-05-17", time_on: "14:02", band: "20m", mode: "SSB", rst_sent: "59" },
    },
  ),
};

async function compareWithGolden(page, name, m) {
  const file = join(goldenDir, `${name}.png`);
  const update = process.env.KARVEX_UPDATE_GOLDEN === "1";
  const golden = !update && existsSync(file) ? `data:image/png;base64,${readFileSync(file).toString("base64")}` : null;
  const got = await page.evaluate(
    async ({ m, golden, tolerance }) => {
      const { canvas } = await window.__draw(m);
      const png = canvas.toDataURL("image/png");
      if (!golden) return { png };
      const img = new Image();
      await new Promise((ok) => {
        img.onload = ok;
        img.src = golden;
      });
      if (img.naturalWidth !== canvas.width || img.naturalHeight !== canvas.height) {
        return { png, sizeMismatch: [img.naturalWidth, img.naturalHeight, canvas.width, canvas.height] };
      }
      const ref = document.createElement("canvas");
      ref.width = canvas.width;
      ref.height = canvas.height;
      ref.getContext("2d").drawImage(img, 0, 0);
      const a = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
      const b = ref.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
      const diff = document.createElement("canvas");
      diff.width = canvas.width;
      diff.height = canvas.height;
      const dctx = diff.getContext("2d");
      const out = dctx.createImageData(canvas.width, canvas.height);
      let differing = 0;
      for (let i = 0; i < a.length; i += 4) {
        const d = Math.max(Math.abs(a[i] - b[i]), Math.abs(a[i + 1] - b[i + 1]), Math.abs(a[i + 2] - b[i + 2]));
        const bad = d > tolerance;
        if (bad) differing++;
        out.data[i] = bad ? 255 : a[i] / 3;
        out.data[i + 1] = bad ? 0 : a[i + 1] / 3;
        out.data[i + 2] = bad ? 0 : a[i + 2] / 3;
        out.data[i + 3] = 255;
      }
      dctx.putImageData(out, 0, 0);
      return { png, share: differing / (a.length / 4), diff: diff.toDataURL("image/png") };
    },
    { m, golden, tolerance: CHANNEL_TOLERANCE },
  );
  const bytes = (url) => Buffer.from(url.slice(url.indexOf(",") + 1), "base64");
  mkdirSync(artifactsDir, { recursive: true });
  writeFileSync(join(artifactsDir, `qsl-${name}.png`), bytes(got.png));
  if (update || !golden) {
    assert.ok(update, `no golden image ${file} (run with KARVEX_UPDATE_GOLDEN=1 to make it)`);
    mkdirSync(goldenDir, { recursive: true });
    writeFileSync(file, bytes(got.png));
    return;
  }
  assert.equal(got.sizeMismatch, undefined, `${name}: size differs from the golden image`);
  if (got.share > PIXEL_SHARE) writeFileSync(join(artifactsDir, `qsl-${name}-diff.png`), bytes(got.diff));
  assert.ok(
    got.share <= PIXEL_SHARE,
    `${name}: ${(got.share * 100).toFixed(2)}% of the pixels differ from the golden image (see artifacts/qsl-${name}-diff.png)`,
  );
}

test("card drawing: reference renderings match their golden images", async (t) => {
  const page = await cardPage(t);
  if (!page) return;
  for (const [name, m] of Object.entries(REFERENCES)) await compareWithGolden(page, name, m);
  clean(page);
});
