// A card drawing turned into pixels: the drawing (self-contained, fonts and
// images inside it) loaded as an image and painted on a canvas.

import type { AssetLoader } from "./assets";
import { cardSVGText, drawCard } from "./card";
import { installCardFonts } from "./fonts";
import type { RenderModel } from "./template";

/** Paints the drawing on a canvas of its own size, over `background` when given. */
export async function rasterize(svg: SVGSVGElement, background?: string): Promise<HTMLCanvasElement> {
  const width = Number(svg.getAttribute("width"));
  const height = Number(svg.getAttribute("height"));
  // A data URL, as the page's content policy admits no other image source
  // made on the page.
  const url = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(cardSVGText(svg))}`;
  {
    const img = new Image();
    await new Promise<void>((ok, bad) => {
      img.onload = () => ok();
      img.onerror = () => bad(new Error("the card drawing could not be turned into an image"));
      img.src = url;
    });
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    const g = canvas.getContext("2d");
    if (!g) throw new Error("no canvas to draw the card on");
    if (background) {
      g.fillStyle = background;
      g.fillRect(0, 0, width, height);
    }
    g.drawImage(img, 0, 0, width, height);
    return canvas;
  }
}

/** Waits until the browser has shown two more frames. */
export function twoFrames(): Promise<void> {
  return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
}

/**
 * Draws a model at a width with all its assets and the card fonts loaded,
 * so gel text comes from the gel renderer, not its vector stand-in.
 */
export async function drawnWithAssets(model: RenderModel, loader: AssetLoader, width: number): Promise<SVGSVGElement> {
  const [assets, fonts] = await Promise.all([loader.load(model), loader.fonts()]);
  await installCardFonts(fonts);
  return drawCard(model, assets, { width, fontsReady: true });
}

/** The largest mailed card: 800 KiB. */
export const MAX_CARD_BYTES = 800 * 1024;
export const CARD_QUALITIES = [0.9, 0.8, 0.7, 0.6] as const;
export const LAST_QUALITY = 0.5;

/**
 * chooseJPEG keeps the first quality whose JPEG is at most MAX_CARD_BYTES
 * (its size taken as the base64 length × 0.75), else quality 0.5; the
 * base64 text comes without its data-URL prefix.
 */
export function chooseJPEG(encode: (quality: number) => string): { quality: number; base64: string } {
  for (const quality of CARD_QUALITIES) {
    const base64 = dataURLText(encode(quality));
    if (base64.length * 0.75 <= MAX_CARD_BYTES) return { quality, base64 };
  }
  return { quality: LAST_QUALITY, base64: dataURLText(encode(LAST_QUALITY)) };
}

/** The base64 text of a data URL, without its prefix. */
export function dataURLText(url: string): string {
  const comma = url.indexOf(",");
  return comma < 0 ? "" : url.slice(comma + 1);
}

/** The card at its full size, over white, as the JPEG that is mailed. */
export async function cardJPEG(model: RenderModel, loader: AssetLoader): Promise<{ quality: number; base64: string }> {
  const svg = await drawnWithAssets(model, loader, model.template.card.w);
  await twoFrames();
  const canvas = await rasterize(svg, "#ffffff");
  return chooseJPEG((q) => canvas.toDataURL("image/jpeg", q));
}
