import { describe, expect, it } from "vitest";

import css from "../../themes.css?raw";

import { resolveTheme, storedChoice, SWATCHES, THEMES } from "./themes";

/** The custom properties of each data-theme block of the style sheet. */
function blocks(): Map<string, Map<string, string>> {
  const out = new Map<string, Map<string, string>>();
  for (const m of css.matchAll(/\[data-theme="([\w-]+)"\]\s*\{([^}]*)\}/g)) {
    const props = new Map<string, string>();
    for (const p of m[2].matchAll(/--([\w-]+):\s*([^;]+);/g)) props.set(p[1], p[2].trim());
    out.set(m[1], props);
  }
  return out;
}

describe("themes", () => {
  it("define the same 54 tokens in each of the seven blocks, with the telling colours", () => {
    const b = blocks();
    expect([...b.keys()].sort()).toEqual([...THEMES].sort());
    const reference = [...b.get("dark-graphite")!.keys()].sort();
    expect(reference).toHaveLength(54);
    const telling: Record<string, [string, string, string]> = {
      "light-warm": ["#e8dfc9", "#1c1917", "#b8410c"],
      "light-cool": ["#f4f6f8", "#0f172a", "#2563eb"],
      "light-sage": ["#eef1ec", "#1a2420", "#2f855a"],
      "dim-slate": ["#343b47", "#eceef2", "#fb923c"],
      "dark-warm": ["#221d18", "#ede6d8", "#e07a2e"],
      "dark-graphite": ["#16181D", "#E6E8EC", "#F97316"],
      "high-contrast": ["#000", "#fff", "#ff7a1a"],
    };
    for (const [name, props] of b) {
      expect([...props.keys()].sort(), name).toEqual(reference);
      expect([props.get("background"), props.get("foreground"), props.get("primary")], name).toEqual(telling[name]);
      // The swatch in the theme list shows the same colours.
      expect(SWATCHES[name as keyof typeof SWATCHES], name).toEqual([props.get("background"), props.get("primary")]);
    }
  });

  it("fall back to graphite dark for a stored value that is not a theme", () => {
    expect(["light-cool", "auto", "dark", "", null, "LIGHT-COOL"].map((v) => storedChoice(v))).toEqual([
      "light-cool",
      "auto",
      "dark-graphite",
      "dark-graphite",
      "dark-graphite",
      "dark-graphite",
    ]);
  });

  it("resolve auto by the system's preference", () => {
    expect(resolveTheme("auto", true)).toBe("dark-graphite");
    expect(resolveTheme("auto", false)).toBe("light-warm");
    expect(resolveTheme("dim-slate", false)).toBe("dim-slate");
  });
});
