// The card assets as the core hands them out: photos by template id and
// reference, flags by code, the fonts once for the page.

import { call } from "../bridge";
import { AssetLoader, type CardAssetSource, type CardFont } from "./assets";

type Caller = (op: string, ...args: unknown[]) => Promise<unknown>;

let fontList: Promise<CardFont[]> | null = null;

/** The card fonts, asked of the core once while the page is loaded. */
export function cardFonts(caller: Caller = call): Promise<CardFont[]> {
  if (!fontList) {
    fontList = caller("QSLFonts").then((list) =>
      (Array.isArray(list) ? list : []).map((f) => ({
        family: String(f?.family ?? ""),
        kind: String(f?.kind ?? ""),
        variable: f?.variable === true,
        data: String(f?.data_b64 ?? ""),
      })),
    );
    // A failed fetch is asked again next time.
    fontList.catch(() => {
      fontList = null;
    });
  }
  return fontList;
}

/** Forgets the fonts fetched (tests). */
export function resetCardFonts(): void {
  fontList = null;
}

/** The source of one template's assets; id 0 for a design not yet saved. */
export function coreSource(templateId: number, caller: Caller = call): CardAssetSource {
  return {
    photo: (ref) => caller("QSLPhotoDataURL", templateId, ref).then(String),
    flag: (code) => caller("QSLFlagDataURL", code).then(String),
    fonts: () => cardFonts(caller),
  };
}

/** A loader per template: each asset is fetched once per template and view. */
export function coreLoader(templateId: number, caller: Caller = call): AssetLoader {
  return new AssetLoader(coreSource(templateId, caller));
}
