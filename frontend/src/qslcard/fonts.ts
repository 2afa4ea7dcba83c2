// The card fonts in the page: which family and weight an element is drawn
// in, and the fonts added to the page once so text drawn into bitmaps (the
// gel renderer) finds them.

import type { CardFont } from "./assets";

export const SYSTEM_FONT = "'Segoe UI', Arial, sans-serif";

/** The family and weight a text element is drawn in. */
export function fontFor(font: string | undefined): { family: string; weight: number | "normal" } {
  if (!font || font === "system-bold-sans") return { family: SYSTEM_FONT, weight: 800 };
  const family = `'${font.replace(/['\\]/g, "")}'`;
  if (font === "Baloo 2") return { family, weight: 800 };
  if (font === "Oswald") return { family, weight: 700 };
  return { family, weight: "normal" };
}

function bytesOf(base64: string): Uint8Array<ArrayBuffer> {
  const bin = atob(base64);
  const out = new Uint8Array(new ArrayBuffer(bin.length));
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

let installed: Promise<void> | null = null;

/**
 * installCardFonts adds the card fonts to the page once and resolves when
 * the page reports them loaded. A font that fails to load is left out.
 */
export function installCardFonts(fonts: CardFont[]): Promise<void> {
  if (installed) return installed;
  installed = (async () => {
    await Promise.all(
      fonts.map(async (f) => {
        try {
          const face = new FontFace(f.family, bytesOf(f.data), { weight: f.variable ? "100 900" : "normal" });
          await face.load();
          document.fonts.add(face);
        } catch {
          // The card still draws in the fallback fonts.
        }
      }),
    );
    await document.fonts.ready;
  })();
  return installed;
}
