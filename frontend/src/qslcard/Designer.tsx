// Tools → "QSL Card Designer…": the home view with the saved templates, the
// three proposed designs of the operator's photos, and the editor. Every
// card is drawn by the card drawing from a render model the core filled;
// every name and text from the core is shown as text.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";

import { call, errorText } from "../bridge";
import { useT } from "../core/i18n/LanguageProvider";
import { registerMenuAction } from "../core/shell/actions";
import { Dialog } from "../core/shell/Dialog";
import type { AssetLoader, CardFont } from "./assets";
import { CardView } from "./CardView";
import {
  backTarget,
  dataURLBase64,
  defaultBox,
  hitBox,
  moved,
  needsResolve,
  presetsFrom,
  previewSize,
  rowsFrom,
  shownTemplate,
  styleOf,
  withBox,
  withElement,
  withPreset,
  type DragTarget,
  type PresetInfo,
  type TemplateRow,
  type View,
} from "./designer";
import { drawnWithAssets, rasterize } from "./raster";
import { cardFonts, coreLoader } from "./source";
import type { CardElement, RenderModel, StyleParams, Template } from "./template";
import { isTextType, viewHeight } from "./template";

const BUTTON = "rounded border border-border px-3 py-1 text-sm hover:bg-accent disabled:opacity-50";
const INPUT = "rounded border border-input bg-background px-2 py-1 text-sm";
const EDITOR_WIDTH = 760;
const PROPOSAL_WIDTH = 352;
const TILE_WIDTH = 240;
const MAX_PHOTOS = 5;

/** Opens the designer from the Tools menu (and from the send dialog). */
export function QSLDesignerHost() {
  const [open, setOpen] = useState(false);
  useEffect(() => registerMenuAction("cardDesigner", () => setOpen(true)), []);
  useEffect(() => {
    const openIt = () => setOpen(true);
    window.addEventListener("karvex:open-card-designer", openIt);
    return () => window.removeEventListener("karvex:open-card-designer", openIt);
  }, []);
  return open ? <Designer onClose={() => setOpen(false)} /> : null;
}

/** Asks the designer to open (the send dialog's "Open the designer"). */
export function openCardDesigner(): void {
  window.dispatchEvent(new Event("karvex:open-card-designer"));
}

interface Editing {
  id: number;
  name: string;
  isDefault: boolean;
  doc: Template;
}

function parseDoc(text: string): Template | null {
  try {
    return JSON.parse(text) as Template;
  } catch {
    return null;
  }
}

/**
 * The design filled for the example contact. The card (a proposal, the
 * stored preview) is drawn as it will be sent, its texts fitted to the
 * card; the editor asks for the design as placed, so what is dragged and
 * sized is what it shows.
 */
async function resolve(doc: Template, asPlaced = false): Promise<RenderModel> {
  return JSON.parse(String(await call("QSLResolvePreview", JSON.stringify(doc), asPlaced))) as RenderModel;
}

function Designer({ onClose }: { onClose(): void }) {
  const t = useT();
  const [view, setView] = useState<View>("home");
  const [error, setError] = useState("");
  const [rows, setRows] = useState<TemplateRow[] | null>(null);
  const [previews, setPreviews] = useState<Map<number, string>>(new Map());
  const [presets, setPresets] = useState<PresetInfo[]>([]);
  const [fonts, setFonts] = useState<CardFont[]>([]);
  const [photos, setPhotos] = useState<string[]>([]);
  const [proposals, setProposals] = useState<{ doc: Template; model: RenderModel }[]>([]);
  const [busy, setBusy] = useState(false);
  const [editing, setEditing] = useState<Editing | null>(null);
  const draftLoader = useMemo(() => coreLoader(0), []);

  const fail = (e: unknown) => setError(errorText(e));

  const reload = useCallback(async () => {
    const list = rowsFrom(await call("QSLListTemplates"));
    setRows(list);
    const urls = await Promise.all(
      list.map((r) => call("QSLPreviewDataURL", r.id).then((u) => [r.id, String(u ?? "")] as const, () => [r.id, ""] as const)),
    );
    setPreviews(new Map(urls));
  }, []);

  useEffect(() => {
    reload().catch(fail);
    call("QSLStylePresets").then((p) => setPresets(presetsFrom(p)), fail);
    cardFonts().then(setFonts, fail);
  }, [reload]);

  const choosePhotos = async () => {
    try {
      const picked = ((await call("QSLPickPhotos")) ?? []) as string[];
      if (picked.length) setPhotos(picked.slice(0, MAX_PHOTOS));
      setError("");
    } catch (e) {
      fail(e);
    }
  };

  const generate = async () => {
    setBusy(true);
    try {
      const texts = ((await call("QSLGenerateProposals", photos)) ?? []) as string[];
      const docs = texts.map(parseDoc).filter((d): d is Template => d !== null);
      const models = await Promise.all(docs.map((d) => resolve(d)));
      setProposals(docs.map((doc, i) => ({ doc, model: models[i] })));
      setView("proposals");
      setError("");
    } catch (e) {
      fail(e);
    } finally {
      setBusy(false);
    }
  };

  const editStored = async (row: TemplateRow) => {
    try {
      const doc = parseDoc(String(await call("QSLGetTemplate", row.id)));
      if (!doc) throw new Error(t("qd.unreadable"));
      setEditing({ id: row.id, name: row.name, isDefault: row.isDefault, doc });
      setView("editor");
      setError("");
    } catch (e) {
      fail(e);
    }
  };

  const remove = async (id: number) => {
    try {
      await call("QSLDeleteTemplate", id);
      await reload();
      setError("");
    } catch (e) {
      fail(e);
    }
  };

  const makeDefault = async (id: number) => {
    try {
      await call("QSLSetDefaultTemplate", id);
      await reload();
      setError("");
    } catch (e) {
      fail(e);
    }
  };

  const saved = async () => {
    setEditing(null);
    setView("home");
    setError("");
    await reload().catch(fail);
  };

  return (
    <Dialog open onOpenChange={(o) => !o && onClose()} title={t("qd.title")} className="w-[min(1180px,98vw)]">
      <div className="flex max-h-[85vh] flex-col gap-3 overflow-auto px-5 py-3" data-dialog="qsl-designer" data-view={view}>
        {error && (
          <p role="alert" className="text-sm text-danger select-text" data-designer-error>
            {error}
          </p>
        )}
        {view === "home" && (
          <Home
            rows={rows}
            previews={previews}
            photos={photos}
            busy={busy}
            onChoose={() => void choosePhotos()}
            onGenerate={() => void generate()}
            onEdit={(r) => void editStored(r)}
            onDefault={(id) => void makeDefault(id)}
            onDelete={(id) => void remove(id)}
          />
        )}
        {view === "proposals" && (
          <div className="flex flex-col gap-3" data-view-proposals>
            <p className="text-sm">{t("qd.pick")}</p>
            <div className="flex flex-wrap gap-3">
              {proposals.map((p, i) => (
                <button
                  key={i}
                  type="button"
                  className="rounded border border-border p-1 hover:border-primary"
                  data-proposal={i}
                  onClick={() => {
                    setEditing({ id: 0, name: p.doc.name, isDefault: false, doc: p.doc });
                    setView("editor");
                  }}
                >
                  <CardView model={p.model} loader={draftLoader} width={PROPOSAL_WIDTH} />
                  <span className="block px-1 pt-1 text-left text-xs">{p.doc.name}</span>
                </button>
              ))}
            </div>
            <div>
              <button type="button" className={BUTTON} onClick={() => setView("home")}>
                {t("qd.back")}
              </button>
            </div>
          </div>
        )}
        {view === "editor" && editing && (
          <Editor
            key={editing.id === 0 ? `new-${editing.doc.name}` : `t-${editing.id}`}
            editing={editing}
            presets={presets}
            fonts={fonts}
            loader={editing.id === 0 ? draftLoader : coreLoader(editing.id)}
            onError={setError}
            onBack={() => {
              setView(backTarget(editing.id, proposals.length));
              setEditing(null);
              setError("");
            }}
            onSaved={() => void saved()}
          />
        )}
      </div>
    </Dialog>
  );
}

function Home(props: {
  rows: TemplateRow[] | null;
  previews: Map<number, string>;
  photos: string[];
  busy: boolean;
  onChoose(): void;
  onGenerate(): void;
  onEdit(r: TemplateRow): void;
  onDefault(id: number): void;
  onDelete(id: number): void;
}) {
  const t = useT();
  const [confirming, setConfirming] = useState<number | null>(null);
  return (
    <div className="flex flex-col gap-4" data-view-home>
      <section className="flex flex-col gap-2">
        <h3 className="text-sm font-semibold">{t("qd.newDesign")}</h3>
        <p className="text-sm text-muted-foreground">{t("qd.hint")}</p>
        <div className="flex items-center gap-3">
          <button type="button" className={BUTTON} onClick={props.onChoose} data-choose-photos>
            {t("qd.choosePhotos")}
          </button>
          <button
            type="button"
            className={BUTTON}
            disabled={props.photos.length === 0 || props.busy}
            onClick={props.onGenerate}
            data-generate
          >
            {props.busy ? t("qd.generating") : t("qd.generate")}
          </button>
          <span className="text-sm" data-photo-count>
            {t("qd.photoCount", { n: props.photos.length })}
          </span>
        </div>
      </section>
      <section className="flex flex-col gap-2">
        <h3 className="text-sm font-semibold">{t("qd.saved")}</h3>
        {props.rows !== null && props.rows.length === 0 && <p className="text-sm">{t("qd.noneYet")}</p>}
        <div className="flex flex-wrap gap-3">
          {(props.rows ?? []).map((r) => {
            const preview = props.previews.get(r.id) ?? "";
            return (
              <div key={r.id} className="flex flex-col gap-1 rounded border border-border p-2" data-template={r.id} style={{ width: TILE_WIDTH + 18 }}>
                {preview ? (
                  <img src={preview} alt="" width={TILE_WIDTH} className="rounded" data-preview />
                ) : (
                  <div className="flex h-32 items-center justify-center rounded bg-muted text-xs" style={{ width: TILE_WIDTH }}>
                    {t("qd.noPreview")}
                  </div>
                )}
                <span className="text-sm" data-template-name>
                  {r.name}
                  {r.isDefault && (
                    <span className="ml-1" aria-label={t("qd.isDefault")} title={t("qd.isDefault")} data-default-star>
                      ★
                    </span>
                  )}
                </span>
                <div className="flex flex-wrap gap-1">
                  <button type="button" className={BUTTON} onClick={() => props.onEdit(r)}>
                    {t("qd.edit")}
                  </button>
                  {!r.isDefault && (
                    <button type="button" className={BUTTON} onClick={() => props.onDefault(r.id)}>
                      {t("qd.setDefault")}
                    </button>
                  )}
                  <button
                    type="button"
                    className={BUTTON}
                    onClick={() => {
                      if (confirming === r.id) {
                        setConfirming(null);
                        props.onDelete(r.id);
                      } else {
                        setConfirming(r.id);
                      }
                    }}
                  >
                    {confirming === r.id ? t("qd.sure") : t("qd.delete")}
                  </button>
                </div>
              </div>
            );
          })}
        </div>
      </section>
      <p className="text-xs text-muted-foreground">{t("qd.emailHint")}</p>
    </div>
  );
}

function Editor(props: {
  editing: Editing;
  presets: PresetInfo[];
  fonts: CardFont[];
  loader: AssetLoader;
  onError(text: string): void;
  onBack(): void;
  onSaved(): void;
}) {
  const t = useT();
  const [doc, setDoc] = useState<Template>(props.editing.doc);
  const [resolved, setResolved] = useState<RenderModel | null>(null);
  const [name, setName] = useState(props.editing.name);
  const [isDefault, setIsDefault] = useState(props.editing.isDefault);
  const [selected, setSelected] = useState<number | null>(null);
  const [saving, setSaving] = useState(false);
  const resolvedFor = useRef<Template | null>(null);
  const onError = props.onError;

  // The core fills the placeholders for the example contact after each
  // change of a text; a drag keeps the last filling.
  useEffect(() => {
    if (resolvedFor.current && !needsResolve(resolvedFor.current, doc)) return;
    let live = true;
    const timer = window.setTimeout(() => {
      resolve(doc, true).then(
        (m) => {
          if (!live) return;
          resolvedFor.current = doc;
          setResolved(m);
          onError("");
        },
        (e) => live && onError(errorText(e)),
      );
    }, resolvedFor.current ? 250 : 0);
    return () => {
      live = false;
      window.clearTimeout(timer);
    };
  }, [doc, onError]);

  const model: RenderModel | null = resolved
    ? { template: shownTemplate(doc, resolved.template), qso_fields: resolved.qso_fields }
    : null;

  const save = async () => {
    setSaving(true);
    try {
      const id = Number(await call("QSLSaveTemplate", props.editing.id, name, JSON.stringify({ ...doc, name: name.trim() }), true));
      if (model) {
        const size = previewSize(doc);
        const card = await resolve(doc);
        const svg = await drawnWithAssets(card, props.loader, size.width);
        const canvas = await rasterize(svg);
        await call("QSLSavePreview", id, dataURLBase64(canvas.toDataURL("image/png")));
      }
      if (isDefault) await call("QSLSetDefaultTemplate", id);
      props.onSaved();
    } catch (e) {
      onError(errorText(e));
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="flex gap-4" data-view-editor>
      <div className="flex flex-col gap-2">
        {model ? (
          <DragSurface doc={model.template} width={EDITOR_WIDTH} onMove={(target, dx, dy) => setDoc((d) => moved(d, target, dx, dy))} onSelect={setSelected}>
            <CardView model={model} loader={props.loader} width={EDITOR_WIDTH} />
          </DragSurface>
        ) : (
          <div className="flex items-center justify-center bg-muted text-sm" style={{ width: EDITOR_WIDTH, height: viewHeight(doc, EDITOR_WIDTH) }}>
            {t("qd.preparing")}
          </div>
        )}
        <div className="flex items-center gap-3">
          <label className="flex items-center gap-2 text-sm">
            {t("qd.name")}
            <input name="template_name" className={`${INPUT} w-72`} value={name} onChange={(e) => setName(e.target.value)} />
          </label>
          <label className="flex items-center gap-2 text-sm">
            <input name="template_default" type="checkbox" checked={isDefault} onChange={(e) => setIsDefault(e.target.checked)} />
            {t("qd.defaultForProfile")}
          </label>
        </div>
        <div className="flex gap-2">
          <button type="button" className={BUTTON} onClick={props.onBack}>
            {t("qd.back")}
          </button>
          <button type="button" className={BUTTON} disabled={name.trim() === "" || saving} onClick={() => void save()} data-save-template>
            {saving ? t("qd.saving") : t("qd.save")}
          </button>
        </div>
      </div>
      <SidePanel doc={doc} onChange={setDoc} selected={selected} onSelect={setSelected} presets={props.presets} fonts={props.fonts} />
    </div>
  );
}

/** Handles over the card for each shown element and the QSO box; dragging one moves it. */
function DragSurface(props: {
  doc: Template;
  width: number;
  children: React.ReactNode;
  onMove(target: DragTarget, dx: number, dy: number): void;
  onSelect(index: number | null): void;
}) {
  const scale = props.width / props.doc.card.w;
  const drag = useRef<{ target: DragTarget; x: number; y: number } | null>(null);
  const handles: { key: string; target: DragTarget; box: { x: number; y: number; w: number; h: number } }[] = [];
  (props.doc.elements ?? []).forEach((e, index) => {
    if (!e.hidden) handles.push({ key: `e${index}`, target: { kind: "element", index }, box: hitBox(e) });
  });
  const b = props.doc.qso_box;
  if (b?.enabled) handles.push({ key: "box", target: { kind: "box" }, box: { x: b.x, y: b.y, w: b.w, h: b.h } });

  const start = (target: DragTarget) => (ev: React.PointerEvent) => {
    ev.preventDefault();
    (ev.target as Element).setPointerCapture?.(ev.pointerId);
    drag.current = { target, x: ev.clientX, y: ev.clientY };
    props.onSelect(target.kind === "element" ? target.index : null);
  };
  const move = (ev: React.PointerEvent) => {
    const d = drag.current;
    if (!d) return;
    const dx = (ev.clientX - d.x) / scale;
    const dy = (ev.clientY - d.y) / scale;
    if (dx === 0 && dy === 0) return;
    drag.current = { ...d, x: ev.clientX, y: ev.clientY };
    props.onMove(d.target, dx, dy);
  };
  const end = () => {
    drag.current = null;
  };

  return (
    <div className="relative overflow-hidden" style={{ width: props.width }} onPointerMove={move} onPointerUp={end} onPointerCancel={end}>
      {props.children}
      {handles.map((h) => (
        <div
          key={h.key}
          className="absolute cursor-move rounded-sm hover:outline hover:outline-1 hover:outline-primary"
          style={{ left: h.box.x * scale, top: h.box.y * scale, width: Math.max(8, h.box.w * scale), height: Math.max(8, h.box.h * scale) }}
          data-drag={h.key}
          onPointerDown={start(h.target)}
        />
      ))}
    </div>
  );
}

function elementLabel(t: ReturnType<typeof useT>, e: CardElement, i: number): string {
  return `${i + 1}. ${t(`qd.type.${e.type}`)}${isTextType(e.type) && e.text ? ` — ${e.text}` : ""}`;
}

function NumberField(props: { label: string; name: string; value: number; min?: number; max?: number; step?: number; onChange(v: number): void }) {
  return (
    <label className="flex items-center justify-between gap-2 text-sm">
      {props.label}
      <input
        name={props.name}
        type="number"
        className={`${INPUT} w-24`}
        value={Number.isFinite(props.value) ? props.value : 0}
        min={props.min}
        max={props.max}
        step={props.step ?? 1}
        onChange={(e) => {
          const v = Number(e.target.value);
          if (Number.isFinite(v)) props.onChange(v);
        }}
      />
    </label>
  );
}

function ColorField(props: { label: string; name: string; value: string; onChange(v: string): void }) {
  const hex = /^#[0-9a-fA-F]{6}$/.test(props.value) ? props.value : "#ffffff";
  return (
    <label className="flex items-center justify-between gap-2 text-sm">
      {props.label}
      <input name={props.name} type="color" value={hex} onChange={(e) => props.onChange(e.target.value)} />
    </label>
  );
}

function TextField(props: { label: string; name: string; value: string; onChange(v: string): void }) {
  return (
    <label className="flex flex-col gap-1 text-sm">
      {props.label}
      <input name={props.name} className={INPUT} value={props.value} onChange={(e) => props.onChange(e.target.value)} />
    </label>
  );
}

function SidePanel(props: {
  doc: Template;
  onChange(t: Template): void;
  selected: number | null;
  onSelect(i: number | null): void;
  presets: PresetInfo[];
  fonts: CardFont[];
}) {
  const t = useT();
  const { doc, onChange } = props;
  const scrim = doc.hero.scrim ?? { enabled: false, color: "#000000", opacity: 0.35 };
  const box = doc.qso_box;
  const elements = doc.elements ?? [];
  const sel = props.selected !== null ? elements[props.selected] : undefined;

  return (
    <div className="flex w-72 shrink-0 flex-col gap-3 text-sm" data-side-panel>
      <label className="flex items-center gap-2">
        <input
          name="scrim"
          type="checkbox"
          checked={scrim.enabled}
          onChange={(e) => onChange({ ...doc, hero: { ...doc.hero, scrim: { ...scrim, enabled: e.target.checked } } })}
        />
        {t("qd.scrim")}
      </label>

      <fieldset className="flex min-w-0 flex-col gap-1 rounded border border-border p-2">
        <legend className="px-1 font-semibold">{t("qd.elements")}</legend>
        {elements.map((e, i) => (
          <div key={i} className="flex items-center gap-2">
            <input
              type="checkbox"
              aria-label={t("qd.shown")}
              checked={!e.hidden}
              onChange={(ev) => onChange(withElement(doc, i, { hidden: !ev.target.checked }))}
            />
            <button
              type="button"
              className={`min-w-0 flex-1 truncate rounded px-1 text-left hover:bg-accent ${props.selected === i ? "bg-accent" : ""}`}
              onClick={() => props.onSelect(i)}
            >
              {elementLabel(t, e, i)}
            </button>
          </div>
        ))}
      </fieldset>

      <fieldset className="flex min-w-0 flex-col gap-1 rounded border border-border p-2">
        <legend className="px-1 font-semibold">{t("qd.qsoBox")}</legend>
        <label className="flex items-center gap-2">
          <input
            name="qso_box_enabled"
            type="checkbox"
            checked={box?.enabled === true}
            onChange={(e) => onChange(withBox(doc, { enabled: e.target.checked }))}
          />
          {t("qd.showBox")}
        </label>
        {box?.enabled && (
          <>
            <NumberField label={t("qd.width")} name="box_w" value={box.w} min={50} onChange={(v) => onChange(withBox(doc, { w: v }))} />
            <NumberField label={t("qd.height")} name="box_h" value={box.h} min={30} onChange={(v) => onChange(withBox(doc, { h: v }))} />
            <NumberField
              label={t("qd.opacity")}
              name="box_opacity"
              value={Math.round(box.bg_opacity * 100)}
              min={0}
              max={100}
              onChange={(v) => onChange(withBox(doc, { bg_opacity: Math.min(100, Math.max(0, v)) / 100 }))}
            />
            <ColorField label={t("qd.background")} name="box_bg" value={box.bg} onChange={(v) => onChange(withBox(doc, { bg: v }))} />
            <ColorField label={t("qd.textColor")} name="box_fg" value={box.fg || defaultBox(doc).fg || ""} onChange={(v) => onChange(withBox(doc, { fg: v }))} />
            <NumberField label={t("qd.radius")} name="box_radius" value={box.radius} min={0} onChange={(v) => onChange(withBox(doc, { radius: v }))} />
            <TextField label={t("qd.boxTitle")} name="box_title" value={box.title} onChange={(v) => onChange(withBox(doc, { title: v }))} />
            <TextField label={t("qd.footer")} name="box_footer" value={box.footer} onChange={(v) => onChange(withBox(doc, { footer: v }))} />
          </>
        )}
      </fieldset>

      {sel && props.selected !== null && (
        <SelectedElement
          element={sel}
          presets={props.presets}
          fonts={props.fonts}
          onChange={(patch) => onChange(withElement(doc, props.selected as number, patch))}
        />
      )}
      <p className="text-xs text-muted-foreground">{t("qd.placeholders")}</p>
    </div>
  );
}

/** The style parameters a preset allows, each edited by its kind. */
function StyleFields(props: { preset: PresetInfo | undefined; params: StyleParams; onChange(p: StyleParams): void }) {
  const t = useT();
  const p = props.params;
  if (!props.preset) return null;
  const set = (patch: Partial<StyleParams>) => props.onChange({ ...p, ...patch });
  return (
    <>
      {props.preset.params.map((name) => {
        switch (name) {
          case "color":
            return <ColorField key={name} label={t("qd.p.color")} name="style_color" value={p.color ?? "#ffffff"} onChange={(v) => set({ color: v })} />;
          case "outline_color":
            return (
              <ColorField key={name} label={t("qd.p.outline_color")} name="style_outline_color" value={p.outline_color ?? "#22364e"} onChange={(v) => set({ outline_color: v })} />
            );
          case "outline_width":
            return (
              <NumberField key={name} label={t("qd.p.outline_width")} name="style_outline_width" value={p.outline_width ?? 0} min={0} max={40} onChange={(v) => set({ outline_width: v })} />
            );
          case "gradient": {
            const stops = p.gradient?.length ? p.gradient : ["#FFD83A", "#FFC312", "#EE9400"];
            return (
              <div key={name} className="flex items-center justify-between gap-2">
                {t("qd.p.gradient")}
                <span className="flex gap-1">
                  {stops.map((c, i) => (
                    <input
                      key={i}
                      type="color"
                      aria-label={`${t("qd.p.gradient")} ${i + 1}`}
                      value={/^#[0-9a-fA-F]{6}$/.test(c) ? c : "#ffffff"}
                      onChange={(e) => set({ gradient: stops.map((s, k) => (k === i ? e.target.value : s)) })}
                    />
                  ))}
                </span>
              </div>
            );
          }
          default: {
            // The effects (shine, halo, shadow, bevel, gel tuning) are
            // switched on with the preset's own values, or off.
            const key = name as keyof StyleParams;
            const fallback = props.preset?.defaults[key] ?? (name === "shadow" ? { dx: 5, dy: 8, blur: 5, color: "#14243a", opacity: 0.5 } : {});
            return (
              <label key={name} className="flex items-center gap-2">
                <input
                  type="checkbox"
                  checked={p[key] !== undefined}
                  onChange={(e) => {
                    const next = { ...p } as Record<string, unknown>;
                    if (e.target.checked) next[name] = structuredClone(fallback);
                    else delete next[name];
                    props.onChange(next as StyleParams);
                  }}
                />
                {t(`qd.p.${name}`)}
              </label>
            );
          }
        }
      })}
    </>
  );
}

function SelectedElement(props: { element: CardElement; presets: PresetInfo[]; fonts: CardFont[]; onChange(patch: Partial<CardElement>): void }) {
  const t = useT();
  const e = props.element;
  const preset = props.presets.find((p) => p.name === (e.style_preset || "flat_modern"));
  return (
    <fieldset className="flex min-w-0 flex-col gap-1 rounded border border-border p-2" data-selected-element={e.type}>
      <legend className="px-1 font-semibold">{t(`qd.type.${e.type}`)}</legend>
      {isTextType(e.type) && (
        <>
          <TextField label={t("qd.text")} name="element_text" value={e.text ?? ""} onChange={(v) => props.onChange({ text: v })} />
          <label className="flex items-center justify-between gap-2">
            {t("qd.font")}
            <select name="element_font" className={INPUT} value={e.font || "system-bold-sans"} onChange={(ev) => props.onChange({ font: ev.target.value })}>
              <option value="system-bold-sans">{t("qd.systemFont")}</option>
              {props.fonts.map((f) => (
                <option key={f.family} value={f.family}>
                  {f.family}
                </option>
              ))}
            </select>
          </label>
          <NumberField label={t("qd.size")} name="element_size" value={e.size ?? 0} min={6} max={600} onChange={(v) => props.onChange({ size: v })} />
          <label className="flex items-center justify-between gap-2">
            {t("qd.style")}
            <select
              name="element_preset"
              className={INPUT}
              value={e.style_preset || "flat_modern"}
              onChange={(ev) => props.onChange(withPreset(e, props.presets.find((p) => p.name === ev.target.value)))}
            >
              {props.presets.map((p) => (
                <option key={p.name} value={p.name}>
                  {p.label}
                </option>
              ))}
            </select>
          </label>
          <StyleFields preset={preset} params={styleOf(e, props.presets)} onChange={(p) => props.onChange({ style_params: p })} />
        </>
      )}
      {e.type === "insert" && (
        <>
          <NumberField label={t("qd.width")} name="insert_w" value={e.w ?? 0} min={20} onChange={(v) => props.onChange({ w: v })} />
          <NumberField label={t("qd.rotation")} name="insert_rotate" value={e.rotate ?? 0} min={-45} max={45} onChange={(v) => props.onChange({ rotate: v })} />
          <label className="flex items-center gap-2">
            <input type="checkbox" checked={e.shadow === true} onChange={(ev) => props.onChange({ shadow: ev.target.checked })} />
            {t("qd.dropShadow")}
          </label>
        </>
      )}
      {e.type === "country" && (
        <NumberField label={t("qd.size")} name="country_size" value={e.size ?? 0} min={6} max={300} onChange={(v) => props.onChange({ size: v })} />
      )}
    </fieldset>
  );
}
