// The drawing of one QSL card as a vector drawing in card pixels: the fill,
// the hero photo over its crop, the scrim, the elements in order and the
// QSO box on top. The designer, the proposals, the stored preview and the
// mailed card all come from this one drawing.
//
// Every text of the card (callsigns, names, messages of a contact) goes in
// as text content, never as markup.

import type { CardFont, LoadedAssets } from "./assets";
import { fontFor, SYSTEM_FONT } from "./fonts";
import { GEL_PRESETS, renderGel } from "./gel";
import type { CardElement, QSOBox, RenderModel, ShadowFx, StyleParams } from "./template";
import { isTextType, viewHeight } from "./template";

const SVG = "http://www.w3.org/2000/svg";

export const CARD_FILL = "#1a2433";
const DEFAULT_BOX_FG = "#14243a";

/** Style members an element leaves out are drawn with these. */
export const STYLE_FALLBACK = {
  color: "#ffffff",
  gradient: ["#FFD83A", "#FFC312", "#EE9400"],
  shadow: { dx: 5, dy: 8, blur: 5, color: "#14243a", opacity: 0.5 },
  halo: { color: "#cdd9e4", blur: 6, opacity: 0.4 },
  bevel: { dx: -2, dy: -4, dark: "#C27500", light: "#FFEFA0" },
  shine: { coverage: 0.5, opacity: 0.95 },
};

const INSERT_SHADOW: ShadowFx = { dx: 6, dy: 10, blur: 8, color: "#0a1422", opacity: 0.45 };

/** The QSO box columns: caption and share of the width. */
const BOX_COLUMNS: Record<string, { caption: string; weight: number }> = {
  qso_date: { caption: "DATE", weight: 2 },
  time_on: { caption: "UTC", weight: 1 },
  band: { caption: "BAND", weight: 1 },
  mode: { caption: "MODE", weight: 1 },
  rst_sent: { caption: "RST", weight: 0.9 },
  freq: { caption: "FREQ", weight: 1.4 },
  submode: { caption: "SUBMODE", weight: 1.1 },
};

export interface DrawOptions {
  /** Width of the view in pixels; the height follows the card. */
  width: number;
  /** Whether the page reports the card fonts loaded; until then gel text is drawn as vectors. */
  fontsReady: boolean;
  /**
   * Whether the fonts are declared inside the drawing (default): a drawing
   * turned into an image carries them so. One shown in the page leaves them
   * out, as the page has them already and its content policy refuses
   * style sheets written into it.
   */
  embedFonts?: boolean;
}

/** The outline a text is drawn with when its style leaves it out (or sets 0). */
export function outlineFor(preset: string, p: StyleParams | undefined): { color: string; width: number } {
  const light = preset === "script_white" || preset === "outlined_white";
  const width = p?.outline_width ? p.outline_width : light ? 2 : 9;
  const color = p?.outline_color || (light ? "#22364e" : "#2a3f5c");
  return { color, width };
}

/** The font-face rules of the card fonts, carried inside the drawing. */
export function fontFaceRules(fonts: CardFont[]): string {
  return fonts
    .map((f) => {
      const family = f.family.replace(/["\\]/g, "");
      const data = f.data.replace(/[^A-Za-z0-9+/=]/g, "");
      const weight = f.variable ? "100 900" : "normal";
      return `@font-face{font-family:"${family}";src:url(data:font/ttf;base64,${data}) format("truetype");font-weight:${weight};}`;
    })
    .join("");
}

class Builder {
  private ids = 0;
  readonly defs: SVGDefsElement;

  constructor(readonly root: SVGSVGElement) {
    this.defs = el("defs", {});
    root.appendChild(this.defs);
  }

  id(kind: string): string {
    this.ids += 1;
    return `qsl-${kind}-${this.ids}`;
  }

  /** A drop shadow filter: offset, blur radius, colour and opacity. */
  shadowFilter(s: ShadowFx): string {
    const id = this.id("shadow");
    const f = el("filter", { id, x: "-50%", y: "-50%", width: "200%", height: "200%" });
    f.appendChild(
      el("feDropShadow", {
        dx: s.dx,
        dy: s.dy,
        stdDeviation: s.blur / 2,
        "flood-color": s.color,
        "flood-opacity": s.opacity,
      }),
    );
    this.defs.appendChild(f);
    return id;
  }

  blurFilter(radius: number): string {
    const id = this.id("blur");
    const f = el("filter", { id, x: "-50%", y: "-50%", width: "200%", height: "200%" });
    f.appendChild(el("feGaussianBlur", { stdDeviation: radius / 2 }));
    this.defs.appendChild(f);
    return id;
  }

  /** A top-to-bottom gradient over the line, stops evenly spaced. */
  gradient(stops: string[]): string {
    const id = this.id("grad");
    const g = el("linearGradient", { id, x1: 0, y1: 0, x2: 0, y2: 1 });
    const list = stops.length ? stops : STYLE_FALLBACK.gradient;
    list.forEach((c, i) => {
      g.appendChild(el("stop", { offset: list.length === 1 ? 0 : i / (list.length - 1), "stop-color": c }));
    });
    this.defs.appendChild(g);
    return id;
  }
}

function el<K extends keyof SVGElementTagNameMap>(
  name: K,
  attrs: Record<string, string | number>,
): SVGElementTagNameMap[K] {
  const node = document.createElementNS(SVG, name);
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, String(v));
  return node;
}

function image(url: string, x: number, y: number, w: number, h: number): SVGImageElement {
  return el("image", { href: url, x, y, width: w, height: h, preserveAspectRatio: "none" });
}

/**
 * drawCard builds the drawing of a render model at a view width. The
 * drawing is self-contained (fonts inside it), so it can be rasterised.
 */
export function drawCard(model: RenderModel, assets: LoadedAssets, opts: DrawOptions): SVGSVGElement {
  const t = model.template;
  const W = t.card.w;
  const H = t.card.h;
  const root = el("svg", { xmlns: SVG, viewBox: `0 0 ${W} ${H}`, width: opts.width, height: viewHeight(t, opts.width) });
  const b = new Builder(root);
  if (assets.fonts.length && opts.embedFonts !== false) {
    const style = el("style", {});
    style.textContent = fontFaceRules(assets.fonts);
    b.defs.appendChild(style);
  }
  const clip = b.id("card");
  const clipPath = el("clipPath", { id: clip });
  clipPath.appendChild(el("rect", { x: 0, y: 0, width: W, height: H }));
  b.defs.appendChild(clipPath);
  const card = el("g", { "clip-path": `url(#${clip})` });
  root.appendChild(card);

  card.appendChild(el("rect", { x: 0, y: 0, width: W, height: H, fill: CARD_FILL, "data-layer": "fill" }));
  drawHero(card, model, assets, W, H);
  const scrim = t.hero.scrim;
  if (scrim?.enabled) {
    card.appendChild(
      el("rect", { x: 0, y: 0, width: W, height: H, fill: scrim.color, "fill-opacity": scrim.opacity, "data-layer": "scrim" }),
    );
  }
  for (const e of t.elements ?? []) {
    if (e.hidden) continue;
    const node = drawElement(b, e, assets, opts);
    if (node) card.appendChild(node);
  }
  if (t.qso_box?.enabled) card.appendChild(drawBox(t.qso_box, model.qso_fields));
  return root;
}

function drawHero(card: SVGGElement, model: RenderModel, assets: LoadedAssets, W: number, H: number) {
  const { crop, photo } = model.template.hero;
  const p = assets.photos.get(photo);
  if (!p || crop.w === 0 || crop.h === 0) return;
  const sx = W / crop.w;
  const sy = H / crop.h;
  const img = image(p.url, -crop.x * sx, -crop.y * sy, p.width * sx, p.height * sy);
  img.setAttribute("data-layer", "hero");
  card.appendChild(img);
}

function rotation(deg: number | undefined, cx: number, cy: number): Record<string, string> {
  return deg ? { transform: `rotate(${deg} ${cx} ${cy})` } : {};
}

function drawElement(b: Builder, e: CardElement, assets: LoadedAssets, opts: DrawOptions): SVGElement | null {
  if (e.type === "insert") return drawInsert(b, e, assets);
  if (e.type === "country") return drawCountry(e, assets);
  if (isTextType(e.type)) return drawText(b, e, opts);
  return null;
}

function drawInsert(b: Builder, e: CardElement, assets: LoadedAssets): SVGElement | null {
  const p = e.photo ? assets.photos.get(e.photo) : undefined;
  const w = e.w ?? 0;
  if (!p || w <= 0 || p.width <= 0) return null;
  const h = (w * p.height) / p.width;
  const border = e.border_px ?? 0;
  const g = el("g", { "data-element": "insert", ...rotation(e.rotate, e.x + w / 2, e.y + h / 2) });
  const frame = el("rect", { x: e.x - border, y: e.y - border, width: w + 2 * border, height: h + 2 * border, fill: "#ffffff" });
  if (e.shadow) frame.setAttribute("filter", `url(#${b.shadowFilter(INSERT_SHADOW)})`);
  g.appendChild(frame);
  g.appendChild(image(p.url, e.x, e.y, w, h));
  return g;
}

function drawCountry(e: CardElement, assets: LoadedAssets): SVGElement {
  const size = e.size ?? 0;
  const fh = 1.4 * size;
  const fw = (fh * 4) / 3;
  const g = el("g", { "data-element": "country", ...rotation(e.rotate, e.x, e.y) });
  const flag = e.flag ? assets.flags.get(e.flag) : undefined;
  if (flag) g.appendChild(image(flag, e.x, e.y, fw, fh));
  if (e.label && e.label !== "auto") {
    const label = el("text", {
      x: e.x + fw + 16,
      y: e.y + fh / 2,
      "dominant-baseline": "central",
      "font-family": SYSTEM_FONT,
      "font-weight": "bold",
      "font-size": size,
      fill: "#ffffff",
      stroke: "#22364e",
      "stroke-width": 4,
      "paint-order": "stroke",
      "stroke-linejoin": "round",
    });
    label.textContent = e.label;
    g.appendChild(label);
  }
  return g;
}

/** A text node of an element, at its line position. */
function textNode(e: CardElement, attrs: Record<string, string | number>): SVGTextElement {
  const size = e.size ?? 0;
  const font = fontFor(e.font);
  // The line's top lies 0.18 × size above the origin; its baseline one
  // size below the top.
  const node = el("text", {
    x: e.x,
    y: e.y - 0.18 * size + size,
    "font-family": font.family,
    "font-weight": font.weight,
    "font-size": size,
    "stroke-linejoin": "round",
    ...attrs,
  });
  node.textContent = e.text ?? "";
  return node;
}

function drawText(b: Builder, e: CardElement, opts: DrawOptions): SVGElement {
  const preset = e.style_preset || "flat_modern";
  const p = e.style_params;
  const g = el("g", { "data-element": e.type, "data-preset": preset, ...rotation(e.rotate, e.x, e.y) });
  if (GEL_PRESETS.has(preset)) {
    const gel = opts.fontsReady ? renderGel(e, preset) : null;
    if (gel) {
      const img = image(gel.url, e.x, e.y, gel.width, gel.height);
      img.setAttribute("data-gel", preset);
      g.appendChild(img);
    } else {
      g.setAttribute("data-fallback", "vector");
      drawGelVectors(b, g, e, preset, p);
    }
    return g;
  }
  const color = p?.color || STYLE_FALLBACK.color;
  const outline = outlineFor(preset, p);
  switch (preset) {
    case "script_white":
    case "outlined_white":
      if (p?.shadow) g.appendChild(shadowCopy(b, e, p.shadow));
      g.appendChild(
        textNode(e, { fill: color, stroke: outline.color, "stroke-width": outline.width, "paint-order": "stroke" }),
      );
      break;
    case "classic_white_outline":
      g.appendChild(shadowCopy(b, e, p?.shadow ?? STYLE_FALLBACK.shadow));
      g.appendChild(textNode(e, { fill: outline.color, stroke: outline.color, "stroke-width": outline.width }));
      g.appendChild(textNode(e, { fill: `url(#${b.gradient(p?.gradient ?? [])})` }));
      break;
    default:
      g.appendChild(textNode(e, { fill: color }));
  }
  return g;
}

/** The shadow of a text: a copy filled and outlined 2 px in its colour, offset and blurred. */
function shadowCopy(b: Builder, e: CardElement, s: ShadowFx): SVGElement {
  const copy = textNode(e, {
    fill: s.color,
    stroke: s.color,
    "stroke-width": 2,
    "fill-opacity": s.opacity,
    "stroke-opacity": s.opacity,
    transform: `translate(${s.dx} ${s.dy})`,
    filter: `url(#${b.blurFilter(s.blur)})`,
  });
  copy.setAttribute("data-layer", "shadow");
  return copy;
}

/** The gel styles as vectors, while the fonts load or when no bitmap can be made. */
function drawGelVectors(b: Builder, g: SVGGElement, e: CardElement, preset: string, p: StyleParams | undefined) {
  const size = e.size ?? 0;
  const outline = outlineFor(preset, p);
  const halo = p?.halo ?? STYLE_FALLBACK.halo;
  const shadow = p?.shadow ?? STYLE_FALLBACK.shadow;
  const bevel = p?.bevel_offset ?? STYLE_FALLBACK.bevel;
  const shine = p?.shine ?? STYLE_FALLBACK.shine;
  const haloNode = textNode(e, {
    fill: "none",
    stroke: halo.color,
    "stroke-width": 2.5 * outline.width,
    "stroke-opacity": halo.opacity,
    filter: `url(#${b.blurFilter(halo.blur)})`,
  });
  g.appendChild(haloNode);
  g.appendChild(shadowCopy(b, e, shadow));
  g.appendChild(textNode(e, { fill: outline.color, stroke: outline.color, "stroke-width": outline.width }));
  g.appendChild(textNode(e, { fill: bevel.dark }));
  g.appendChild(textNode(e, { fill: bevel.light, transform: `translate(${2 * bevel.dx} ${2 * bevel.dy})` }));
  const face = textNode(e, { fill: `url(#${b.gradient(p?.gradient ?? [])})`, transform: `translate(${bevel.dx} ${bevel.dy})` });
  g.appendChild(face);

  // The shine: a white band from the top of the line down to
  // (0.16 + 0.72 × coverage) × size, with a wavy lower edge, clipped to the letters.
  const clip = b.id("letters");
  const clipPath = el("clipPath", { id: clip });
  clipPath.appendChild(textNode(e, { transform: `translate(${bevel.dx} ${bevel.dy})` }));
  b.defs.appendChild(clipPath);
  const top = e.y - 0.18 * size;
  const bottom = top + (0.16 + 0.72 * shine.coverage) * size;
  const width = Math.max(size, (e.text ?? "").length * size);
  const grad = b.id("shine");
  const sg = el("linearGradient", { id: grad, x1: 0, y1: 0, x2: 0, y2: 1 });
  sg.appendChild(el("stop", { offset: 0, "stop-color": "#ffffff", "stop-opacity": 0.95 }));
  sg.appendChild(el("stop", { offset: 1, "stop-color": "#ffffff", "stop-opacity": 0.05 }));
  b.defs.appendChild(sg);
  const wave = size * 0.05;
  const steps = Math.max(2, Math.ceil(width / Math.max(1, size * 0.5)));
  let d = `M${e.x} ${top} H${e.x + width} V${bottom}`;
  for (let i = steps - 1; i >= 0; i--) {
    const x = e.x + (width * i) / steps;
    d += ` Q${x + width / steps / 2} ${bottom + (i % 2 ? wave : -wave)} ${x} ${bottom}`;
  }
  d += " Z";
  const band = el("path", { d, fill: `url(#${grad})`, "fill-opacity": shine.opacity, "clip-path": `url(#${clip})` });
  band.setAttribute("data-layer", "shine");
  g.appendChild(band);

  if (preset.endsWith("_grunge")) {
    const noise = b.id("noise");
    const f = el("filter", { id: noise });
    f.appendChild(el("feTurbulence", { type: "fractalNoise", baseFrequency: 0.9, numOctaves: 2, seed: 7, result: "n" }));
    f.appendChild(el("feColorMatrix", { in: "n", type: "matrix", values: "0 0 0 0 0.141  0 0 0 0 0.078  0 0 0 0 0.02  0 0 0 -2.2 1.3" }));
    f.appendChild(el("feComposite", { in2: "SourceGraphic", operator: "in" }));
    b.defs.appendChild(f);
    const tex = textNode(e, { fill: "#241405", "fill-opacity": 0.6, filter: `url(#${noise})`, transform: `translate(${bevel.dx} ${bevel.dy})` });
    tex.setAttribute("data-layer", "grunge");
    g.appendChild(tex);
  }
}

function boxText(
  s: string,
  x: number,
  y: number,
  attrs: Record<string, string | number>,
): SVGTextElement {
  const node = el("text", { x, y, "font-family": SYSTEM_FONT, ...attrs });
  node.textContent = s;
  return node;
}

function drawBox(box: QSOBox, values: Record<string, string>): SVGElement {
  const fg = box.fg || DEFAULT_BOX_FG;
  const g = el("g", { "data-element": "qso_box", transform: `translate(${box.x} ${box.y})`, fill: fg });
  g.appendChild(
    el("rect", { x: 0, y: 0, width: box.w, height: box.h, rx: box.radius, ry: box.radius, fill: box.bg, "fill-opacity": box.bg_opacity }),
  );
  g.appendChild(boxText(box.title, 28, 22, { "font-size": 34, "font-weight": "bold", "dominant-baseline": "text-before-edge" }));
  const fields = (box.fields ?? []).filter((f) => BOX_COLUMNS[f]);
  const total = fields.reduce((sum, f) => sum + BOX_COLUMNS[f].weight, 0);
  let x = 28;
  for (const f of fields) {
    const col = BOX_COLUMNS[f];
    const top = 0.42 * box.h;
    g.appendChild(
      boxText(col.caption, x, top, { "font-size": 19, "fill-opacity": 0.6, "letter-spacing": 1.5, "dominant-baseline": "text-before-edge" }),
    );
    g.appendChild(
      boxText(values[f] ?? "", x, top + 26, { "font-size": 28, "font-weight": "bold", "dominant-baseline": "text-before-edge" }),
    );
    x += total > 0 ? ((box.w - 56) * col.weight) / total : 0;
  }
  g.appendChild(boxText(box.footer, 28, box.h - 18, { "font-size": 24, "font-style": "italic", "fill-opacity": 0.85 }));
  return g;
}

/** The drawing as SVG text, for rasterising. */
export function cardSVGText(svg: SVGSVGElement): string {
  return new XMLSerializer().serializeToString(svg);
}
