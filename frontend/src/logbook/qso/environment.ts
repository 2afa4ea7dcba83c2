// What the log views need from the rest of the page, handed in so that the
// logic can be tested without a core or a browser.
import { call as bridgeCall, on as bridgeOn, type EventHandler } from "../../bridge";

export type Caller = (op: string, ...args: unknown[]) => Promise<any>;
export type Listen = (event: string, handler: EventHandler) => () => void;

export interface Notices {
  /** The page's error or notice line. */
  status(text: string): void;
  toast(text: string): void;
}

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

export interface Env {
  call: Caller;
  on: Listen;
  timers: Timers;
  notices: Notices;
}

export const realTimers: Timers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
  setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
  clearInterval: (h) => globalThis.clearInterval(h as ReturnType<typeof setInterval>),
};

export function pageEnv(notices: Notices): Env {
  return { call: bridgeCall, on: bridgeOn, timers: realTimers, notices };
}
