// The update banner's state and the rules it follows, outside React so the
// frame, the About dialog and the tests share one banner.
import { Store } from "../../logbook/qso/store";

export interface UpdateInfo {
  current: string;
  latest: string;
  available: boolean;
  url: string;
  download_url: string;
  /** Whether a release feed is set; absent from older cores. */
  feed_configured?: boolean;
}

/** How often the page asks for a newer release while it runs. */
export const CHECK_EVERY_MS = 300_000;
export const CHECK_UPDATES_KEY = "karvex.checkUpdates";

export type BannerPhase = "closed" | "open" | "installing" | "failed";

export interface BannerState {
  phase: BannerPhase;
  latest: string;
  url: string;
  downloadUrl: string;
  percent: number;
  error: string;
}

const CLOSED: BannerState = { phase: "closed", latest: "", url: "", downloadUrl: "", percent: 0, error: "" };

/** A progress payload as a whole percent from 0 to 100; anything not a number counts 0. */
export function clampPercent(p: unknown): number {
  if (typeof p !== "number" || !Number.isFinite(p)) return 0;
  return Math.min(100, Math.max(0, Math.round(p)));
}

/** Whether a check result opens the banner. */
export function worthABanner(info: UpdateInfo | null | undefined): info is UpdateInfo {
  return !!info && info.available === true && typeof info.latest === "string" && info.latest !== "";
}

/**
 * What About says of a check: a newer release, up to date (the feed named a
 * release that is not newer), no feed configured, or the check failed.
 */
export function checkOutcome(info: UpdateInfo | null): "available" | "current" | "noFeed" | "failed" {
  if (!info) return "failed";
  if (info.feed_configured === false) return "noFeed";
  if (!info.latest) return "failed";
  return worthABanner(info) ? "available" : "current";
}

/** The periodic check runs unless the General switch was turned off. */
export function checksEnabled(stored: string | null): boolean {
  return stored !== "0";
}

export class UpdateBanner {
  readonly store = new Store<BannerState>(CLOSED);

  /** A check found a release: (re)open the banner, unless an installation runs. */
  found(info: UpdateInfo | null | undefined): void {
    if (!worthABanner(info)) return;
    const s = this.store.get();
    if (s.phase === "installing") return;
    this.store.set({ phase: s.phase === "failed" ? "failed" : "open", latest: info.latest, url: info.url ?? "", downloadUrl: info.download_url ?? "" });
  }

  /** "Later" and the cross; the next check that finds the release opens it again. */
  close(): void {
    if (this.store.get().phase === "installing") return;
    this.store.set({ ...CLOSED });
  }

  /** "Update now" and "Retry": runs the installation through `install`. */
  async install(install: (downloadUrl: string) => Promise<unknown>, errorText: (e: unknown) => string): Promise<void> {
    const s = this.store.get();
    if (s.phase === "installing" || !s.downloadUrl) return;
    this.store.set({ phase: "installing", percent: 0, error: "" });
    try {
      await install(s.downloadUrl);
    } catch (e) {
      this.store.set({ phase: "failed", error: errorText(e) });
    }
  }

  progress(p: unknown): void {
    this.store.set({ percent: clampPercent(p) });
  }
}

/** The page's one banner. */
export const updateBanner = new UpdateBanner();
