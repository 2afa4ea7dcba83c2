// The gel text renderer: the four gel presets drawn into a bitmap at twice
// the card resolution, in two kinds. Glossy ("gel_gold", "gel_silver"): a
// plump face with a light rim, a dark edge, an inner shadow and a gloss
// band. Vintage ("gel_gold_grunge", "gel_silver_grunge"): a slanted face
// over a 3-D extrusion, with a top light and a worn texture.
//
// The bitmap needs the card fonts loaded in the page; the drawing asks for
// it only once they are (card.ts falls back to vectors until then).

import { fontFor } from "./fonts";
import type { CardElement, FxParams } from "./template";

export const GEL_PRESETS = new Set(["gel_gold", "gel_silver", "gel_gold_grunge", "gel_silver_grunge"]);

const SCALE = 2;

export type GelKind = "glossy" | "vintage";

export function gelKind(preset: string): GelKind {
  return preset.endsWith("_grunge") ? "vintage" : "glossy";
}

/** The fx members with their defaults filled in. */
export function gelParams(preset: string, fx: FxParams | undefined, size: number): Required<FxParams> {
  const vintage = gelKind(preset) === "vintage";
  const silver = preset.startsWith("gel_silver");
  return {
    plump: fx?.plump ?? 0.03,
    edge: fx?.edge ?? 0.5,
    outerw: fx?.outerw ?? 0.45,
    gloss: fx?.gloss ?? 0.85,
    gloss_h: fx?.gloss_h ?? 0.45,
    gloss_i: fx?.gloss_i ?? 0.08,
    inner_b: fx?.inner_b ?? 0.7,
    depth: fx?.depth ?? 0.06 * size,
    angle: fx?.angle ?? (112 * Math.PI) / 180,
    slant: fx?.slant ?? 0.08,
    grunge: fx?.grunge ?? 0.8,
    bevel: fx?.bevel ?? 0.45,
    seed: fx?.seed ?? 7,
    dark: fx?.dark ?? (vintage ? "#1c130a" : "#262630"),
    outer: fx?.outer ?? (silver ? "#e8edf2" : "#ced3db"),
  };
}

/** The face colours: top, middle, bottom; a missing stop repeats the one before. */
export function gelStops(preset: string, gradient: string[] | undefined): [string, string, string] {
  const fallback: [string, string, string] =
    gelKind(preset) === "vintage" ? ["#FFC83A", "#F0A21E", "#D87A00"] : ["#ffe22d", "#ffd600", "#ffcc00"];
  if (!gradient || gradient.length === 0) return fallback;
  const top = gradient[0];
  const mid = gradient[1] ?? top;
  const bottom = gradient[2] ?? mid;
  return [top, mid, bottom];
}

/** A small seeded generator, so a card's texture is the same on every draw. */
function random(seed: number): () => number {
  let s = (Math.floor(seed) >>> 0) || 1;
  return () => {
    s ^= s << 13;
    s ^= s >>> 17;
    s ^= s << 5;
    return (s >>> 0) / 4294967296;
  };
}

export interface GelBitmap {
  url: string;
  /** Size in card pixels (the bitmap has twice as many). */
  width: number;
  height: number;
}

function layer(w: number, h: number): CanvasRenderingContext2D | null {
  const c = document.createElement("canvas");
  c.width = w;
  c.height = h;
  return c.getContext("2d");
}

/**
 * renderGel draws one gel element; null when no bitmap can be made (no
 * canvas, nothing to draw).
 */
export function renderGel(e: CardElement, preset: string): GelBitmap | null {
  const text = e.text ?? "";
  const size = e.size ?? 0;
  if (!text.trim() || size <= 0) return null;
  const kind = gelKind(preset);
  const fx = gelParams(preset, e.style_params?.fx, size);
  const [top, mid, bottom] = gelStops(preset, e.style_params?.gradient);
  const font = fontFor(e.font);
  const spacing = (kind === "glossy" ? 0.04 : 0.08) * size;

  const px = size * SCALE;
  const probe = layer(1, 1);
  if (!probe) return null;
  const fontText = `${font.weight} ${px}px ${font.family}`;
  probe.font = fontText;
  probe.letterSpacing = `${spacing * SCALE}px`;
  const textW = probe.measureText(text).width;
  const pad = Math.ceil(px * 0.35 + (kind === "vintage" ? fx.depth * SCALE + Math.abs(fx.slant) * px : 0));
  const w = Math.ceil(textW + 2 * pad);
  const h = Math.ceil(px * 1.5 + 2 * pad * 0.5);
  // The line's top sits where the vector drawing has it: 0.18 × size above
  // the origin, so a bitmap and its fallback line up.
  const baseline = pad * 0.5 + px * 0.82;
  const x0 = pad;
  const out = layer(w, h);
  if (!out) return null;

  const setText = (ctx: CanvasRenderingContext2D) => {
    ctx.font = fontText;
    ctx.letterSpacing = `${spacing * SCALE}px`;
    ctx.textBaseline = "alphabetic";
    ctx.lineJoin = "round";
  };
  const slant = kind === "vintage" ? fx.slant : 0;
  const transform = (ctx: CanvasRenderingContext2D) => ctx.setTransform(1, 0, -slant, 1, slant * baseline, 0);

  // The face: the gradient, thickened by the plump stroke.
  const face = layer(w, h);
  if (!face) return null;
  setText(face);
  transform(face);
  const grad = face.createLinearGradient(0, baseline - px * 0.8, 0, baseline + px * 0.1);
  grad.addColorStop(0, top);
  grad.addColorStop(0.5, mid);
  grad.addColorStop(1, bottom);
  face.fillStyle = grad;
  face.strokeStyle = grad;
  face.fillText(text, x0, baseline);
  if (kind === "glossy" && fx.plump > 0) {
    face.lineWidth = fx.plump * px * 2;
    face.strokeText(text, x0, baseline);
  }

  // Inner shadow: the lower part of the letters darkened inside the face.
  face.globalCompositeOperation = "source-atop";
  const inner = face.createLinearGradient(0, baseline - px * 0.3, 0, baseline + px * 0.1);
  inner.addColorStop(0, "rgba(0,0,0,0)");
  inner.addColorStop(1, `rgba(0,0,0,${0.45 * (kind === "glossy" ? fx.inner_b : fx.bevel * 0.5)})`);
  face.fillStyle = inner;
  face.fillRect(0, 0, w, h);

  if (kind === "glossy") {
    // Gloss: a white band over the upper part, inset from the letter edge.
    const inset = fx.gloss_i * px;
    const glossTop = baseline - px * 0.8 + inset;
    const glossBottom = glossTop + fx.gloss_h * px * 0.8;
    const g = face.createLinearGradient(0, glossTop, 0, glossBottom);
    g.addColorStop(0, `rgba(255,255,255,${0.95 * fx.gloss})`);
    g.addColorStop(1, "rgba(255,255,255,0)");
    face.fillStyle = g;
    face.fillRect(inset, glossTop, w - 2 * inset, glossBottom - glossTop);
  } else {
    // Top light, then the worn texture taken out of the face.
    const g = face.createLinearGradient(0, baseline - px * 0.8, 0, baseline - px * 0.35);
    g.addColorStop(0, `rgba(255,255,255,${0.8 * fx.bevel})`);
    g.addColorStop(1, "rgba(255,255,255,0)");
    face.fillStyle = g;
    face.fillRect(0, 0, w, h);
    const rnd = random(fx.seed);
    face.fillStyle = `rgba(36,20,5,${0.6 * fx.grunge})`;
    const specks = Math.round((w * h) / 90);
    for (let i = 0; i < specks; i++) {
      const r = rnd() * SCALE * 1.6 + 0.4;
      face.fillRect(rnd() * w, rnd() * h, r, r);
    }
  }
  face.globalCompositeOperation = "source-over";

  setText(out);
  transform(out);
  if (kind === "glossy") {
    // The light rim, then the dark edge, under the face.
    out.strokeStyle = fx.outer;
    out.lineWidth = (fx.outerw * 0.22 + fx.plump * 2) * px;
    out.strokeText(text, x0, baseline);
    out.strokeStyle = fx.dark;
    out.globalAlpha = Math.min(1, 0.35 + fx.edge * 0.65);
    out.lineWidth = (fx.outerw * 0.1 + fx.plump * 2 + 0.02) * px;
    out.strokeText(text, x0, baseline);
    out.globalAlpha = 1;
  } else {
    // The extrusion: copies in the edge colour stepped along the angle.
    const steps = Math.max(1, Math.round(fx.depth * SCALE));
    const dx = Math.cos(fx.angle);
    const dy = Math.sin(fx.angle);
    out.fillStyle = fx.dark;
    out.strokeStyle = fx.dark;
    out.lineWidth = 0.05 * px;
    for (let i = steps; i >= 1; i--) {
      out.fillText(text, x0 + dx * i, baseline + dy * i);
      out.strokeText(text, x0 + dx * i, baseline + dy * i);
    }
    out.strokeText(text, x0, baseline);
  }
  out.setTransform(1, 0, 0, 1, 0, 0);
  out.drawImage(face.canvas, 0, 0);

  let url: string;
  try {
    url = out.canvas.toDataURL("image/png");
  } catch {
    return null;
  }
  return { url, width: w / SCALE, height: h / SCALE };
}
