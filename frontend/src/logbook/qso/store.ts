// A small observable state holder: views read it with useStore and redraw
// when it changes; the logic that changes it lives outside React.
import { useSyncExternalStore } from "react";

export class Store<S extends object> {
  private state: S;
  private readonly listeners = new Set<() => void>();

  constructor(initial: S) {
    this.state = initial;
  }

  readonly get = (): S => this.state;

  set(patch: Partial<S>): void {
    this.state = { ...this.state, ...patch };
    for (const l of [...this.listeners]) l();
  }

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
}

export function useStore<S extends object>(store: Store<S>): S {
  // The same snapshot for a render outside the browser (a view drawn to text in a test).
  return useSyncExternalStore(store.subscribe, store.get, store.get);
}
