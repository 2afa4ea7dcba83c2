// What a card drawing needs besides its model: the photos, the flag and the
// card fonts, each fetched once. Where they come from is the caller's
// choice (the designer's operations, or data URLs handed in by a test).

import type { RenderModel } from "./template";

/** One card font as the core lists it: the TrueType file in base64. */
export interface CardFont {
  family: string;
  kind: string;
  variable: boolean;
  data: string;
}

/** Where the drawing's assets come from. Each gives a data URL. */
export interface CardAssetSource {
  photo(ref: string): Promise<string>;
  flag(code: string): Promise<string>;
  fonts(): Promise<CardFont[]>;
}

/** A photo ready to draw: its data URL and its own size in pixels. */
export interface LoadedPhoto {
  url: string;
  width: number;
  height: number;
}

/** The assets of one model, fetched. A missing entry draws nothing. */
export interface LoadedAssets {
  photos: Map<string, LoadedPhoto>;
  flags: Map<string, string>;
  fonts: CardFont[];
}

export function emptyAssets(): LoadedAssets {
  return { photos: new Map(), flags: new Map(), fonts: [] };
}

function measure(url: string): Promise<LoadedPhoto | null> {
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve({ url, width: img.naturalWidth, height: img.naturalHeight });
    img.onerror = () => resolve(null);
    img.src = url;
  });
}

/** The distinct photo references of the hero and the inserts. */
export function photoRefs(model: RenderModel): string[] {
  const refs = new Set<string>();
  if (model.template.hero.photo) refs.add(model.template.hero.photo);
  for (const e of model.template.elements ?? []) {
    if (e.type === "insert" && e.photo) refs.add(e.photo);
  }
  return [...refs];
}

/** The flag codes a model shows: set, and not "auto". */
export function flagCodes(model: RenderModel): string[] {
  const codes = new Set<string>();
  for (const e of model.template.elements ?? []) {
    if (e.type === "country" && e.flag && e.flag !== "auto") codes.add(e.flag);
  }
  return [...codes];
}

/**
 * AssetLoader fetches each asset once and keeps it: photos by reference,
 * flags by code, the fonts once for the page. A failed fetch leaves the
 * asset out, so the card still draws without it.
 */
export class AssetLoader {
  private photos = new Map<string, Promise<LoadedPhoto | null>>();
  private flags = new Map<string, Promise<string>>();
  private fontList: Promise<CardFont[]> | null = null;

  constructor(private readonly source: CardAssetSource) {}

  fonts(): Promise<CardFont[]> {
    if (!this.fontList) this.fontList = this.source.fonts().catch(() => []);
    return this.fontList;
  }

  async load(model: RenderModel): Promise<LoadedAssets> {
    const out = emptyAssets();
    const photos = photoRefs(model).map(async (ref) => {
      let p = this.photos.get(ref);
      if (!p) {
        p = this.source.photo(ref).then(measure, () => null);
        this.photos.set(ref, p);
      }
      const loaded = await p;
      if (loaded) out.photos.set(ref, loaded);
    });
    const flags = flagCodes(model).map(async (code) => {
      let f = this.flags.get(code);
      if (!f) {
        f = this.source.flag(code).catch(() => "");
        this.flags.set(code, f);
      }
      const url = await f;
      if (url) out.flags.set(code, url);
    });
    const [fonts] = await Promise.all([this.fonts(), ...photos, ...flags]);
    out.fonts = fonts;
    return out;
  }
}
