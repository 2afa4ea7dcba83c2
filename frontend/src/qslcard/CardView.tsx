// One card drawn at a view width: the designer's editor and proposals and
// the send dialog's preview use this. The assets come through the loader
// the caller hands in; gel text is drawn as vectors until the page reports
// the card fonts loaded, then again from the gel renderer.

import { useEffect, useRef, useState } from "react";

import { AssetLoader, emptyAssets, type LoadedAssets } from "./assets";
import { drawCard } from "./card";
import { installCardFonts } from "./fonts";
import type { RenderModel } from "./template";
import { viewHeight } from "./template";

export interface CardViewProps {
  model: RenderModel;
  loader: AssetLoader;
  width: number;
  className?: string;
  /** Called with the drawing each time it is drawn (for rasterising). */
  onDrawn?: (svg: SVGSVGElement) => void;
}

export function CardView({ model, loader, width, className, onDrawn }: CardViewProps) {
  const host = useRef<HTMLDivElement>(null);
  const [assets, setAssets] = useState<LoadedAssets>(emptyAssets);
  const [fontsReady, setFontsReady] = useState(false);

  useEffect(() => {
    let live = true;
    loader.load(model).then((a) => {
      if (live) setAssets(a);
    });
    return () => {
      live = false;
    };
  }, [loader, model]);

  useEffect(() => {
    let live = true;
    loader
      .fonts()
      .then(installCardFonts)
      .then(() => {
        if (live) setFontsReady(true);
      });
    return () => {
      live = false;
    };
  }, [loader]);

  useEffect(() => {
    if (!host.current) return;
    const svg = drawCard(model, assets, { width, fontsReady, embedFonts: false });
    host.current.replaceChildren(svg);
    onDrawn?.(svg);
  }, [model, assets, width, fontsReady, onDrawn]);

  return <div ref={host} className={className} style={{ width, height: viewHeight(model.template, width) }} />;
}
