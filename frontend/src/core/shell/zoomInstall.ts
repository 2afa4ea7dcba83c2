import { localGet, localSet } from "../prefs/storage";
import { applyZoom, parseZoom, stepZoom, ZOOM_KEY } from "../../zoom";

/**
 * Applies the stored zoom to the page's root and listens for Ctrl+wheel and
 * Ctrl+0. The browser's own zoom for those gestures is suppressed: the
 * page's zoom is the one that is stored.
 */
export function installZoom(win: Window, root: HTMLElement): void {
  let factor = parseZoom(localGet(ZOOM_KEY));
  const target = { root, documentElement: win.document.documentElement };
  applyZoom(target, factor);
  const set = (f: number) => {
    if (f === factor) return;
    factor = f;
    applyZoom(target, f);
    localSet(ZOOM_KEY, String(f));
  };
  win.addEventListener(
    "wheel",
    (e) => {
      if (!(e.ctrlKey || e.metaKey)) return;
      e.preventDefault();
      set(stepZoom(factor, e.deltaY));
    },
    { passive: false },
  );
  win.addEventListener("keydown", (e) => {
    if ((e.ctrlKey || e.metaKey) && !e.altKey && e.key === "0") {
      e.preventDefault();
      set(1);
    }
  });
}
