// Zoom of the whole page, for screens where the default size is too small or
// too large: Ctrl (or command) with the wheel, Ctrl+0 back to 1.

export const ZOOM_KEY = "karvex.uiZoom";
export const ZOOM_MIN = 0.5;
export const ZOOM_MAX = 2.5;
export const ZOOM_STEP = 0.1;

function clamp(f: number): number {
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, f));
}

/** The stored factor; anything that is not a positive number counts 1. */
export function parseZoom(stored: string | null | undefined): number {
  const f = Number(stored);
  if (stored === null || stored === undefined || stored.trim() === "" || !Number.isFinite(f) || f <= 0) return 1;
  return clamp(f);
}

/** One wheel notch: up (negative deltaY) enlarges. Rounded to one decimal, held within bounds. */
export function stepZoom(current: number, deltaY: number): number {
  if (deltaY === 0) return current;
  const next = current + (deltaY < 0 ? ZOOM_STEP : -ZOOM_STEP);
  return clamp(Math.round(next * 10) / 10);
}

/** What applying a factor needs of the page. */
export interface ZoomTarget {
  root: { style: { transform: string; transformOrigin: string; width: string; height: string } };
  documentElement: { setAttribute(name: string, value: string): void };
}

/**
 * Scales the root from its top-left corner and makes it 100/factor of the
 * viewport, so that the scaled page still fills the window exactly.
 */
export function applyZoom(target: ZoomTarget, factor: number): void {
  const s = target.root.style;
  if (factor === 1) {
    s.transform = "";
    s.transformOrigin = "";
    s.width = "";
    s.height = "";
  } else {
    s.transform = `scale(${factor})`;
    s.transformOrigin = "0 0";
    s.width = `${100 / factor}vw`;
    s.height = `${100 / factor}vh`;
  }
  target.documentElement.setAttribute("data-uizoom", String(factor));
}
