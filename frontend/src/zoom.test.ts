import { describe, expect, it } from "vitest";

import { applyZoom, parseZoom, stepZoom } from "./zoom";

describe("page zoom", () => {
  it("reads a stored factor; anything but a positive number is 1", () => {
    const cases: [string | null, number][] = [
      ["1.3", 1.3],
      ["abc", 1],
      ["0", 1],
      ["-2", 1],
      ["", 1],
      [null, 1],
      ["Infinity", 1],
      ["9", 2.5],
    ];
    for (const [stored, f] of cases) expect(parseZoom(stored), String(stored)).toBe(f);
  });

  it("steps 0.1 per notch, up enlarging, rounded to one decimal and held within 0.5 to 2.5", () => {
    const cases: [number, number, number][] = [
      [1, -100, 1.1],
      [1, 100, 0.9],
      [2.45, -100, 2.5],
      [2.5, -3, 2.5],
      [0.5, 100, 0.5],
      [0.7, 100, 0.6],
      [1.2, 0, 1.2],
    ];
    for (const [from, deltaY, to] of cases) expect(stepZoom(from, deltaY), `${from} ${deltaY}`).toBe(to);
  });

  it("scales the root from its corner so the page still fills the window", () => {
    const attrs: Record<string, string> = {};
    const target = {
      root: { style: { transform: "", transformOrigin: "", width: "", height: "" } },
      documentElement: { setAttribute: (n: string, v: string) => (attrs[n] = v) },
    };
    applyZoom(target, 1.25);
    expect(target.root.style).toEqual({ transform: "scale(1.25)", transformOrigin: "0 0", width: "80vw", height: "80vh" });
    expect(attrs["data-uizoom"]).toBe("1.25");
    applyZoom(target, 1);
    expect(target.root.style.transform).toBe("");
    expect(attrs["data-uizoom"]).toBe("1");
  });
});
