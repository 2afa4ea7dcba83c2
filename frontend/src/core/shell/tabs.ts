// The main tabs of the frame and which of them may come back at the next start.

export const ACTIVE_TAB_KEY = "karvex.activeTab";

export type TabId =
  | "main"
  | "recent"
  | "cluster"
  | "worked"
  | "awards"
  | "bandmap"
  | "contest"
  | "net"
  | "flex"
  | "icom"
  | "yaesu"
  | "stats"
  | "station"
  | "qslmgr";

/** Tabs that are always there; the others open and close. */
export const FIXED_TABS: readonly TabId[] = ["main", "recent", "cluster", "worked", "awards", "bandmap"];

/** The tabs that can open and close (menu entries, CAT backend), in their order. */
export const OPTIONAL_TABS: readonly TabId[] = ["contest", "net", "flex", "icom", "yaesu", "stats", "station", "qslmgr"];

/**
 * The tab to start on. Only an always-present tab comes back: a stored
 * "contest" or "stats" names a tab that is closed at start.
 */
export function initialTab(stored: string | null | undefined): TabId {
  return FIXED_TABS.includes(stored as TabId) ? (stored as TabId) : "recent";
}

/** The tab to show after closing `closed`, while `active` was selected. */
export function tabAfterClosing(active: TabId, closed: TabId): TabId {
  return active === closed ? "recent" : active;
}
