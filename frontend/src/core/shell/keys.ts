// The window's global keys. Which key does what depends on the keyers that
// are open, so the decision is one function of the key and that state; the
// frame carries the action out.

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
}

export interface KeyState {
  /** An input, select or text area holds the focus. */
  inField: boolean;
  cwKeyerOpen: boolean;
  /** The CW source is connected: a WinKeyer, or an Icom, Yaesu or Flex rig. */
  cwConnected: boolean;
  /** The keyer's setting "Escape clears the call" (on by default). */
  escClearsCall: boolean;
  voiceKeyerOpen: boolean;
  /** The voice keyer is playing or repeating a message. */
  voicePlaying: boolean;
  qsoSelected: boolean;
  /**
   * A dialog or menu is open: Escape is its own (it closes it), and Delete
   * and Enter must not reach the log behind it.
   */
  dialogOpen: boolean;
}

export type KeyAction =
  | { kind: "stopVoice" }
  | { kind: "stopCW"; clearEntry: boolean }
  | { kind: "clearEntry" }
  | { kind: "detailTab"; index: number }
  | { kind: "cwMacro"; n: number }
  | { kind: "voiceMessage"; n: number }
  | { kind: "importAdif" }
  | { kind: "deleteSelection" }
  | { kind: "editSelection" };

/** The number of an F-key ("F7" → 7), or 0. */
function fKey(key: string): number {
  const m = /^F(\d{1,2})$/.exec(key);
  const n = m ? Number(m[1]) : 0;
  return n >= 1 && n <= 12 ? n : 0;
}

export function decideKey(e: KeyLike, s: KeyState): KeyAction | null {
  const mod = e.ctrlKey || e.metaKey;

  if (e.key === "Escape") {
    if (s.dialogOpen) return null;
    if (s.voiceKeyerOpen && s.voicePlaying) return { kind: "stopVoice" };
    if (s.cwKeyerOpen && s.cwConnected) return { kind: "stopCW", clearEntry: s.escClearsCall };
    return { kind: "clearEntry" };
  }

  const n = fKey(e.key);
  if (n) {
    if (e.altKey) return null;
    const tab = mod && n <= 5 ? ({ kind: "detailTab", index: n - 1 } as const) : null;
    if (s.cwKeyerOpen && s.cwConnected) return mod ? tab : { kind: "cwMacro", n };
    if (s.voiceKeyerOpen) {
      if (mod) return tab;
      return n <= 6 ? { kind: "voiceMessage", n } : null;
    }
    return !mod && n <= 5 ? { kind: "detailTab", index: n - 1 } : null;
  }

  if (mod && !e.altKey && (e.key === "o" || e.key === "O")) return { kind: "importAdif" };

  if (!s.inField && !s.dialogOpen && s.qsoSelected && !mod && !e.altKey) {
    if (e.key === "Delete") return { kind: "deleteSelection" };
    if (e.key === "Enter") return { kind: "editSelection" };
  }
  return null;
}

/**
 * Whether a dialog or menu layer is open in `doc`. A key that closed one is
 * marked handled by it, while the layer is still in the document.
 */
export function dialogShown(doc: Pick<Document, "querySelector">): boolean {
  return doc.querySelector('[role="dialog"], [role="alertdialog"], [role="menu"], [aria-modal="true"]') !== null;
}

/** Whether an element counts as a field for the keys above. */
export function isField(el: Element | null): boolean {
  if (!el) return false;
  const tag = el.tagName;
  return tag === "INPUT" || tag === "SELECT" || tag === "TEXTAREA";
}

/**
 * The RIT change of Ctrl (or Cmd) with Left or Right anywhere in the page:
 * 10 Hz, 100 Hz with Shift as well; 0 for any other key. A focused offset
 * row takes its arrow keys itself, so the page leaves them to it.
 */
export function ritKeyDelta(e: KeyLike & { shiftKey: boolean }, inOffsetRow: boolean): number {
  if (inOffsetRow || e.altKey || !(e.ctrlKey || e.metaKey)) return 0;
  const step = e.shiftKey ? 100 : 10;
  if (e.key === "ArrowRight") return step;
  if (e.key === "ArrowLeft") return -step;
  return 0;
}
