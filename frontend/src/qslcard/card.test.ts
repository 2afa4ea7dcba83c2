import { describe, expect, it } from "vitest";

import { fontFaceRules, outlineFor } from "./card";
import { fontFor } from "./fonts";
import { gelKind, gelParams, gelStops } from "./gel";

describe("card styles", () => {
  it("falls back to the drawing's outline when the style leaves it out or sets 0", () => {
    const cases: [string, Parameters<typeof outlineFor>[1], { color: string; width: number }][] = [
      ["script_white", undefined, { color: "#22364e", width: 2 }],
      ["outlined_white", { outline_width: 0 }, { color: "#22364e", width: 2 }],
      ["classic_white_outline", {}, { color: "#2a3f5c", width: 9 }],
      ["gel_gold", { outline_color: "#000000", outline_width: 11 }, { color: "#000000", width: 11 }],
    ];
    for (const [preset, params, want] of cases) expect(outlineFor(preset, params), preset).toEqual(want);
  });

  it("draws each card font at its weight", () => {
    expect(fontFor("Baloo 2")).toEqual({ family: "'Baloo 2'", weight: 800 });
    expect(fontFor("Oswald")).toEqual({ family: "'Oswald'", weight: 700 });
    expect(fontFor("Rye")).toEqual({ family: "'Rye'", weight: "normal" });
    expect(fontFor("")).toEqual({ family: "'Segoe UI', Arial, sans-serif", weight: 800 });
    expect(fontFor("system-bold-sans").weight).toBe(800);
    // A family name cannot close its quotes and add a font list of its own.
    expect(fontFor("X', serif").family).toBe("'X, serif'");
  });

  it("declares the fonts inside the drawing, variable ones for every weight", () => {
    const rules = fontFaceRules([
      { family: "Oswald", kind: "display", variable: true, data: "AAEC" },
      { family: 'Bad"}x', kind: "display", variable: false, data: "AA)}EC" },
    ]);
    expect(rules).toBe(
      '@font-face{font-family:"Oswald";src:url(data:font/ttf;base64,AAEC) format("truetype");font-weight:100 900;}' +
        '@font-face{font-family:"Bad}x";src:url(data:font/ttf;base64,AAEC) format("truetype");font-weight:normal;}',
    );
  });
});

describe("gel renderer parameters", () => {
  it("fills the fx defaults by kind and preset", () => {
    const glossy = gelParams("gel_silver", undefined, 200);
    expect(glossy).toMatchObject({ plump: 0.03, edge: 0.5, outerw: 0.45, gloss: 0.85, gloss_h: 0.45, gloss_i: 0.08, inner_b: 0.7 });
    expect(glossy.dark).toBe("#262630");
    expect(glossy.outer).toBe("#e8edf2");
    expect(gelParams("gel_gold", undefined, 200).outer).toBe("#ced3db");
    const vintage = gelParams("gel_gold_grunge", { seed: 0, slant: 0 }, 200);
    expect(vintage.depth).toBeCloseTo(12);
    expect(vintage.angle).toBeCloseTo((112 * Math.PI) / 180);
    expect(vintage).toMatchObject({ slant: 0, grunge: 0.8, bevel: 0.45, seed: 0, dark: "#1c130a" });
    expect(gelKind("gel_silver_grunge")).toBe("vintage");
    expect(gelKind("gel_gold")).toBe("glossy");
  });

  it("repeats a missing gradient stop and has a default per kind", () => {
    expect(gelStops("gel_gold", ["#111111"])).toEqual(["#111111", "#111111", "#111111"]);
    expect(gelStops("gel_gold", ["#111111", "#222222"])).toEqual(["#111111", "#222222", "#222222"]);
    expect(gelStops("gel_gold", [])).toEqual(["#ffe22d", "#ffd600", "#ffcc00"]);
    expect(gelStops("gel_silver_grunge", undefined)).toEqual(["#FFC83A", "#F0A21E", "#D87A00"]);
  });
});
