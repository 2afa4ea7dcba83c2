// The QSL card design document as the core writes it, and the render model:
// a template whose placeholders the core has filled, with the values of its
// QSO box. The page draws these; it never fills placeholders itself.

export interface Crop { x: number; y: number; w: number; h: number }
export interface Scrim { enabled: boolean; color: string; opacity: number }
export interface Shine { coverage: number; opacity: number }
export interface Halo { color: string; blur: number; opacity: number }
export interface ShadowFx { dx: number; dy: number; blur: number; color: string; opacity: number }
export interface Bevel { dx: number; dy: number; dark: string; light: string }

/** Tuning of the gel renderer; an absent member takes its default. */
export interface FxParams {
  plump?: number; edge?: number; outerw?: number; gloss?: number; gloss_h?: number; gloss_i?: number;
  inner_b?: number; depth?: number; angle?: number; slant?: number; grunge?: number; bevel?: number;
  seed?: number; dark?: string; outer?: string;
}

export interface StyleParams {
  gradient?: string[];
  shine?: Shine;
  outline_color?: string;
  outline_width?: number;
  halo?: Halo;
  shadow?: ShadowFx;
  bevel_offset?: Bevel;
  color?: string;
  fx?: FxParams;
}

export type ElementType = "callsign" | "operator" | "info_line" | "country" | "insert";

export interface CardElement {
  type: ElementType | string;
  x: number;
  y: number;
  rotate?: number;
  hidden?: boolean;
  text?: string;
  font?: string;
  size?: number;
  style_preset?: string;
  style_params?: StyleParams;
  flag?: string;
  label?: string;
  photo?: string;
  w?: number;
  border_px?: number;
  shadow?: boolean;
}

export interface QSOBox {
  enabled: boolean;
  x: number; y: number; w: number; h: number;
  bg: string;
  bg_opacity: number;
  fg?: string;
  radius: number;
  title: string;
  fields: string[] | null;
  footer: string;
}

export interface Template {
  schema: number;
  name: string;
  card: { w: number; h: number; dpi: number; bleed_px: number };
  hero: { photo: string; crop: Crop; scrim?: Scrim };
  elements: CardElement[] | null;
  qso_box?: QSOBox;
}

export interface RenderModel {
  template: Template;
  qso_fields: Record<string, string>;
}

/** The text types, drawn with a font and a style. */
export function isTextType(type: string): boolean {
  return type === "callsign" || type === "operator" || type === "info_line";
}

/** A view n pixels wide shows the card round(n × H / W) pixels high. */
export function viewHeight(t: Template, width: number): number {
  return Math.round((width * t.card.h) / t.card.w);
}
