// The status bar's message area: one status line (an error or notice, gone
// after 6 s unless the user opened it) and a queue of toasts shown one at a
// time for 3 s each. The status line, when there is one, is shown first; a
// toast's 3 s count only while it is seen, so that none goes by unseen
// behind an error.
import type { Timers } from "../prefs/gridState";

export const STATUS_MS = 6000;
export const TOAST_MS = 3000;

export interface MessageView {
  kind: "status" | "toast" | null;
  text: string;
  expanded: boolean;
}

const realTimers: Timers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
};

export class Messages {
  private status: { text: string; expanded: boolean } | null = null;
  private statusTimer: unknown = null;
  private readonly toasts: string[] = [];
  private toastExpanded = false;
  private toastTimer: unknown = null;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly timers: Timers = realTimers) {}

  subscribe(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => {
      this.listeners.delete(fn);
    };
  }

  view(): MessageView {
    if (this.status) return { kind: "status", text: this.status.text, expanded: this.status.expanded };
    if (this.toasts.length) return { kind: "toast", text: this.toasts[0], expanded: this.toastExpanded };
    return { kind: null, text: "", expanded: false };
  }

  /** Sets the status line for `ms` (6 s by default); an empty text clears it. */
  setStatus(text: string, ms: number = STATUS_MS): void {
    this.timers.clearTimeout(this.statusTimer);
    this.statusTimer = null;
    if (!text) {
      this.clearStatus();
    } else {
      this.status = { text, expanded: false };
      this.holdToast();
      this.statusTimer = this.timers.setTimeout(() => {
        if (this.status && !this.status.expanded) this.clearStatus();
        this.changed();
      }, ms);
    }
    this.changed();
  }

  toast(text: string): void {
    if (!text) return;
    this.toasts.push(text);
    if (this.toasts.length === 1 && !this.status) this.startToast();
    this.changed();
  }

  /** The status line goes; the toast it covered gets its full time now. */
  private clearStatus(): void {
    this.status = null;
    if (this.toasts.length && this.toastTimer === null && !this.toastExpanded) this.startToast();
  }

  /** A toast covered by the status line waits. */
  private holdToast(): void {
    this.timers.clearTimeout(this.toastTimer);
    this.toastTimer = null;
  }

  /** Opens the shown message in full; an opened message stays until dismissed. */
  expand(): void {
    if (this.status) {
      this.status.expanded = true;
      this.timers.clearTimeout(this.statusTimer);
      this.statusTimer = null;
    } else if (this.toasts.length) {
      this.toastExpanded = true;
      this.timers.clearTimeout(this.toastTimer);
      this.toastTimer = null;
    }
    this.changed();
  }

  /** The cross: clears the status line, or skips to the next toast. */
  dismiss(): void {
    if (this.status) {
      this.setStatus("");
      return;
    }
    this.nextToast();
  }

  private startToast(): void {
    this.toastExpanded = false;
    this.timers.clearTimeout(this.toastTimer);
    this.toastTimer = this.timers.setTimeout(() => this.nextToast(), TOAST_MS);
  }

  private nextToast(): void {
    this.timers.clearTimeout(this.toastTimer);
    this.toastTimer = null;
    this.toasts.shift();
    this.toastExpanded = false;
    if (this.toasts.length && !this.status) this.startToast();
    this.changed();
  }

  private changed(): void {
    for (const fn of [...this.listeners]) fn();
  }
}
