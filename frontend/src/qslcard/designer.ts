// The designer's state that is not drawing: the rows of the template list,
// moving what the operator drags, the side panel's edits of a document, and
// where "Back" goes. Pure functions over the document, so the editor keeps
// one document and the core fills its placeholders anew when a text
// changes.

import type { CardElement, QSOBox, StyleParams, Template } from "./template";
import { isTextType } from "./template";

/** One row of the saved templates as the core lists them. */
export interface TemplateRow {
  id: number;
  name: string;
  profileId: number | null;
  isDefault: boolean;
  updatedAt: string;
}

export function rowsFrom(list: unknown): TemplateRow[] {
  if (!Array.isArray(list)) return [];
  return list
    .filter((r) => r && typeof r === "object" && Number.isFinite(Number(r.id)))
    .map((r) => ({
      id: Number(r.id),
      name: String(r.name ?? ""),
      profileId: r.profile_id == null ? null : Number(r.profile_id),
      isDefault: r.is_default === true,
      updatedAt: String(r.updated_at ?? ""),
    }));
}

/** One text style preset as the core lists it. */
export interface PresetInfo {
  name: string;
  label: string;
  params: string[];
  defaults: StyleParams;
}

export function presetsFrom(list: unknown): PresetInfo[] {
  if (!Array.isArray(list)) return [];
  return list
    .filter((p) => p && typeof p === "object" && typeof p.name === "string")
    .map((p) => ({
      name: p.name,
      label: String(p.label ?? p.name),
      params: Array.isArray(p.params) ? p.params.map(String) : [],
      defaults: (p.defaults && typeof p.defaults === "object" ? p.defaults : {}) as StyleParams,
    }));
}

/** The stored preview is 480 pixels wide and as high as the card's shape gives. */
export const PREVIEW_WIDTH = 480;
export function previewSize(t: Template): { width: number; height: number } {
  return { width: PREVIEW_WIDTH, height: Math.round((PREVIEW_WIDTH * t.card.h) / t.card.w) };
}

/** The views of the designer. */
export type View = "home" | "proposals" | "editor";

/** "Back" from the editor: to the proposals of a new design, when there are some. */
export function backTarget(templateId: number, proposals: number): View {
  return templateId === 0 && proposals > 0 ? "proposals" : "home";
}

/** What can be dragged: an element by its index, or the QSO box. */
export type DragTarget = { kind: "element"; index: number } | { kind: "box" };

function round1(v: number): number {
  return Math.round(v * 10) / 10;
}

/** The document with the target moved by (dx, dy) card pixels. */
export function moved(t: Template, target: DragTarget, dx: number, dy: number): Template {
  if (target.kind === "box") {
    if (!t.qso_box) return t;
    return { ...t, qso_box: { ...t.qso_box, x: round1(t.qso_box.x + dx), y: round1(t.qso_box.y + dy) } };
  }
  const elements = t.elements ?? [];
  const e = elements[target.index];
  if (!e) return t;
  const next = elements.slice();
  next[target.index] = { ...e, x: round1(e.x + dx), y: round1(e.y + dy) };
  return { ...t, elements: next };
}

/** The document with one element changed. */
export function withElement(t: Template, index: number, patch: Partial<CardElement>): Template {
  const elements = (t.elements ?? []).slice();
  if (!elements[index]) return t;
  elements[index] = { ...elements[index], ...patch };
  return { ...t, elements };
}

/** A QSO box for a card that has none yet, in its lower left part. */
export function defaultBox(t: Template): QSOBox {
  const w = Math.round(t.card.w * 0.55);
  const h = Math.round(t.card.h * 0.22);
  return {
    enabled: true,
    x: Math.round(t.card.w * 0.04),
    y: Math.round(t.card.h - h - t.card.h * 0.05),
    w,
    h,
    bg: "#ffffff",
    bg_opacity: 0.85,
    fg: "#14243a",
    radius: 18,
    title: "Confirming our QSO with {qso.callsign}",
    fields: ["qso_date", "time_on", "band", "mode", "rst_sent"],
    footer: "{qso.qsl_msg}",
  };
}

export function withBox(t: Template, patch: Partial<QSOBox>): Template {
  return { ...t, qso_box: { ...(t.qso_box ?? defaultBox(t)), ...patch } };
}

/** Whether a change of the document needs the core to fill its placeholders again. */
export function needsResolve(before: Template, after: Template): boolean {
  const texts = (t: Template) =>
    JSON.stringify([
      (t.elements ?? []).map((e) => [e.type, e.text ?? "", e.label ?? "", e.flag ?? ""]),
      t.qso_box?.title ?? "",
      t.qso_box?.footer ?? "",
      t.qso_box?.fields ?? null,
    ]);
  return texts(before) !== texts(after);
}

/**
 * The document the editor shows: the edited one, with the texts the core
 * filled in for the example contact laid over it (positions and styles
 * stay the edited ones, so a drag shows at once).
 */
export function shownTemplate(edited: Template, resolved: Template | null): Template {
  if (!resolved) return edited;
  const r = resolved.elements ?? [];
  const elements = (edited.elements ?? []).map((e, i) => {
    const f = r[i];
    if (!f || f.type !== e.type) return e;
    return { ...e, text: f.text, label: f.label, flag: f.flag };
  });
  const box = edited.qso_box && resolved.qso_box
    ? { ...edited.qso_box, title: resolved.qso_box.title, footer: resolved.qso_box.footer }
    : edited.qso_box;
  return { ...edited, elements, qso_box: box };
}

/** The style parameters an element uses: its own, else its preset's defaults. */
export function styleOf(e: CardElement, presets: PresetInfo[]): StyleParams {
  if (e.style_params) return e.style_params;
  return presets.find((p) => p.name === (e.style_preset || "flat_modern"))?.defaults ?? {};
}

/**
 * A change of preset takes the new preset's defaults, as a preset's
 * parameters are only those it allows.
 */
export function withPreset(e: CardElement, preset: PresetInfo | undefined): CardElement {
  if (!preset) return e;
  return { ...e, style_preset: preset.name, style_params: structuredClone(preset.defaults) };
}

/** An approximate box of what an element covers, for its drag handle. */
export function hitBox(e: CardElement, photoAspect = 0.75): { x: number; y: number; w: number; h: number } {
  const size = e.size ?? 0;
  if (e.type === "insert") {
    const w = e.w ?? 0;
    const b = e.border_px ?? 0;
    return { x: e.x - b, y: e.y - b, w: w + 2 * b, h: w * photoAspect + 2 * b };
  }
  if (e.type === "country") {
    const fh = 1.4 * size;
    return { x: e.x, y: e.y, w: (fh * 4) / 3 + 16 + (e.label ?? "").length * size * 0.6, h: fh };
  }
  if (isTextType(e.type)) {
    return { x: e.x, y: e.y - 0.18 * size, w: Math.max(size, (e.text ?? "").length * size * 0.6), h: size * 1.2 };
  }
  return { x: e.x, y: e.y, w: 40, h: 40 };
}

/** The base64 text of a data URL, without its prefix. */
export { dataURLText as dataURLBase64 } from "./raster";
