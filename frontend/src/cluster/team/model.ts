// The team features of a shared logbook as the page keeps them: the chat's
// list of messages and its unread count, the live stations and this
// station's own on-air mark.

export interface ChatMessage {
  id: number;
  operator: string;
  station: string;
  message: string;
  created_at: string;
}

export interface ChatPresence {
  operator: string;
  station: string;
  ago_secs: number;
}

export interface LiveStation {
  operator: string;
  station: string;
  freq_hz: number;
  band: string;
  mode: string;
  online: boolean;
  version: string;
  age_sec: number;
}

/** The chat keeps this many of the newest messages. */
export const CHAT_KEEP = 300;
/** The history asked when the panel opens. */
export const CHAT_HISTORY = 80;
/** A station counts as on the air for this long after its last QSO. */
export const ON_AIR_SECS = 300;

/**
 * Adds messages to the shown list: one per id (a sent message comes back
 * from the send and again as an event), in id order, the newest CHAT_KEEP.
 * Gives the new list and how many were really new.
 */
export function mergeMessages(shown: readonly ChatMessage[], incoming: readonly ChatMessage[]): { list: ChatMessage[]; added: number } {
  const ids = new Set(shown.map((m) => m.id));
  const fresh = incoming.filter((m) => m && m.id > 0 && !ids.has(m.id) && (ids.add(m.id), true));
  if (fresh.length === 0) return { list: shown as ChatMessage[], added: 0 };
  const list = [...shown, ...fresh].sort((a, b) => a.id - b.id).slice(-CHAT_KEEP);
  return { list, added: fresh.length };
}

/** The unread badge: nothing at 0, "9+" above 9. */
export function unreadLabel(n: number): string {
  if (n <= 0) return "";
  return n > 9 ? "9+" : String(n);
}

/** On the air while the last QSO is 0 to 299 s old (-1: none known). */
export function onAir(lastQsoAgeSec: number | null | undefined): boolean {
  return typeof lastQsoAgeSec === "number" && lastQsoAgeSec >= 0 && lastQsoAgeSec < ON_AIR_SECS;
}

/** The stations shown on air: those marked online. */
export function onlineStations(list: unknown): LiveStation[] {
  return Array.isArray(list) ? (list as LiveStation[]).filter((s) => s && s.online) : [];
}
