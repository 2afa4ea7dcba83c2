// Menu entries and keys whose work belongs to a view of another part of the
// program (the log grid, the entry line, the keyers, the import dialog)
// reach it through here: the view registers its handler while it is shown.
// An entry without a handler does nothing.
import type { KeyAction, KeyState } from "./keys";
import type { MenuAction } from "./menus";

type Handler = () => void;

const menuHandlers = new Map<MenuAction, Handler>();
const keyHandlers = new Map<KeyAction["kind"], (a: KeyAction) => void>();
const keyStates: (() => Partial<KeyState>)[] = [];

export function registerMenuAction(action: MenuAction, handler: Handler): () => void {
  menuHandlers.set(action, handler);
  return () => {
    if (menuHandlers.get(action) === handler) menuHandlers.delete(action);
  };
}

export function hasMenuAction(action: MenuAction): boolean {
  return menuHandlers.has(action);
}

export function runMenuAction(action: MenuAction): boolean {
  const h = menuHandlers.get(action);
  if (!h) return false;
  h();
  return true;
}

export function registerKeyAction(kind: KeyAction["kind"], handler: (a: KeyAction) => void): () => void {
  keyHandlers.set(kind, handler);
  return () => {
    if (keyHandlers.get(kind) === handler) keyHandlers.delete(kind);
  };
}

/** Runs a key's action; false when no view handles it (the key then keeps its usual effect). */
export function runKeyAction(a: KeyAction): boolean {
  if (a.kind === "importAdif") return runMenuAction("importAdif");
  const h = keyHandlers.get(a.kind);
  if (!h) return false;
  h(a);
  return true;
}

/** Views tell the key handler about their state (keyers open, a QSO selected). */
export function registerKeyState(provider: () => Partial<KeyState>): () => void {
  keyStates.push(provider);
  return () => {
    const i = keyStates.indexOf(provider);
    if (i >= 0) keyStates.splice(i, 1);
  };
}

export function currentKeyState(inField: boolean, dialogOpen = false): KeyState {
  const s: KeyState = {
    inField,
    cwKeyerOpen: false,
    cwConnected: false,
    escClearsCall: true,
    voiceKeyerOpen: false,
    voicePlaying: false,
    qsoSelected: false,
    dialogOpen,
  };
  for (const p of keyStates) Object.assign(s, p());
  s.inField = inField;
  s.dialogOpen = dialogOpen;
  return s;
}
