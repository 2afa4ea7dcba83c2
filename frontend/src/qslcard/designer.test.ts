import { describe, expect, it } from "vitest";

import {
  backTarget,
  dataURLBase64,
  moved,
  needsResolve,
  previewSize,
  rowsFrom,
  shownTemplate,
  withBox,
  withPreset,
  type PresetInfo,
} from "./designer";
import { cardFonts, coreSource, resetCardFonts } from "./source";
import type { Template } from "./template";

const doc: Template = {
  schema: 1,
  name: "T",
  card: { w: 1800, h: 1200, dpi: 300, bleed_px: 0 },
  hero: { photo: "img_a.jpg", crop: { x: 0, y: 0, w: 10, h: 10 } },
  elements: [
    { type: "callsign", x: 100, y: 100, text: "{profile.callsign}", size: 120, style_preset: "gel_gold" },
    { type: "insert", x: 1200, y: 80, photo: "img_b.jpg", w: 400 },
  ],
  qso_box: {
    enabled: true, x: 60, y: 800, w: 900, h: 300, bg: "#ffffff", bg_opacity: 0.8, radius: 12,
    title: "{qso.callsign}", fields: ["band"], footer: "73",
  },
};

describe("the designer's document edits", () => {
  it("moves what is dragged and nothing else", () => {
    const a = moved(doc, { kind: "element", index: 1 }, -20.04, 15);
    expect(a.elements?.[1]).toMatchObject({ x: 1180, y: 95 });
    expect(a.elements?.[0]).toBe(doc.elements?.[0]);
    expect(a.qso_box).toBe(doc.qso_box);
    const b = moved(doc, { kind: "box" }, 10, -10);
    expect(b.qso_box).toMatchObject({ x: 70, y: 790, w: 900 });
    // A target that is not there changes nothing.
    expect(moved(doc, { kind: "element", index: 9 }, 1, 1)).toBe(doc);
    expect(moved({ ...doc, qso_box: undefined }, { kind: "box" }, 1, 1).qso_box).toBeUndefined();
  });

  it("asks the core again only when a text changed", () => {
    expect(needsResolve(doc, moved(doc, { kind: "element", index: 0 }, 5, 5))).toBe(false);
    expect(needsResolve(doc, withBox(doc, { bg_opacity: 0.2 }))).toBe(false);
    expect(needsResolve(doc, withBox(doc, { footer: "{qso.qsl_msg}" }))).toBe(true);
    const retitled = { ...doc, elements: [{ ...doc.elements![0], text: "{profile.operator_name}" }, doc.elements![1]] };
    expect(needsResolve(doc, retitled)).toBe(true);
  });

  it("shows the filled texts at the edited places", () => {
    const filled: Template = {
      ...doc,
      elements: [{ ...doc.elements![0], text: "DL1ABC" }, doc.elements![1]],
      qso_box: { ...doc.qso_box!, title: "Q0DEMO" },
    };
    const dragged = moved(doc, { kind: "element", index: 0 }, 50, 0);
    const shown = shownTemplate(dragged, filled);
    expect(shown.elements?.[0]).toMatchObject({ text: "DL1ABC", x: 150 });
    expect(shown.qso_box?.title).toBe("Q0DEMO");
    expect(shownTemplate(doc, null)).toBe(doc);
  });

  it("a new preset brings its own defaults", () => {
    const preset: PresetInfo = { name: "script_white", label: "Script white", params: ["color"], defaults: { color: "#ffffff" } };
    const e = withPreset({ ...doc.elements![0], style_params: { gradient: ["#000000"] } }, preset);
    expect(e.style_preset).toBe("script_white");
    expect(e.style_params).toEqual({ color: "#ffffff" });
    e.style_params!.color = "#000000";
    expect(preset.defaults.color).toBe("#ffffff");
  });

  it("goes back to the proposals only from a new design", () => {
    expect(backTarget(0, 3)).toBe("proposals");
    expect(backTarget(0, 0)).toBe("home");
    expect(backTarget(12, 3)).toBe("home");
  });

  it("stores a preview 480 pixels wide in the card's shape", () => {
    expect(previewSize(doc)).toEqual({ width: 480, height: 320 });
    expect(previewSize({ ...doc, card: { ...doc.card, w: 1748, h: 1240 } })).toEqual({ width: 480, height: 341 });
    expect(dataURLBase64("data:image/png;base64,iVBO")).toBe("iVBO");
  });
});

describe("the rows and assets from the core", () => {
  it("reads the template list, a shared template without owner", () => {
    expect(
      rowsFrom([
        { id: 3, name: "<b>x</b>", profile_id: 1, is_default: true, updated_at: "2026-05-17 14:02" },
        { id: 2, name: "Shared", is_default: false, updated_at: "0001-01-01 00:00" },
        { name: "no id" },
      ]),
    ).toEqual([
      { id: 3, name: "<b>x</b>", profileId: 1, isDefault: true, updatedAt: "2026-05-17 14:02" },
      { id: 2, name: "Shared", profileId: null, isDefault: false, updatedAt: "0001-01-01 00:00" },
    ]);
    expect(rowsFrom(null)).toEqual([]);
  });

  it("asks for photos with the template's id and the fonts once", async () => {
    resetCardFonts();
    const asked: unknown[][] = [];
    const caller = async (op: string, ...args: unknown[]) => {
      asked.push([op, ...args]);
      if (op === "QSLFonts") return [{ family: "Rye", kind: "display", variable: false, data_b64: "AAEC" }];
      return `data:${op}`;
    };
    const src = coreSource(7, caller);
    expect(await src.photo("img_a.jpg")).toBe("data:QSLPhotoDataURL");
    expect(await src.flag("de")).toBe("data:QSLFlagDataURL");
    expect(await src.fonts()).toEqual([{ family: "Rye", kind: "display", variable: false, data: "AAEC" }]);
    await cardFonts(caller);
    expect(asked).toEqual([["QSLPhotoDataURL", 7, "img_a.jpg"], ["QSLFlagDataURL", "de"], ["QSLFonts"]]);
  });
});
