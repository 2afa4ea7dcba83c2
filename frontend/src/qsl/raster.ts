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
