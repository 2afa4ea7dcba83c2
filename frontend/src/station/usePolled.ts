// Reading a device's state every so often while a view shows it.
import { useEffect, useRef, useState } from "react";

/**
 * Calls `read` now and then every `periodMs` while `active`; the value is
 * the last answer, or null while none came or the last read failed (an
 * operation the core lacks fails too: nothing is there).
 */
export function usePolled<T>(read: () => Promise<T>, periodMs: number, active = true): [T | null, () => void] {
  const [value, setValue] = useState<T | null>(null);
  const readRef = useRef(read);
  readRef.current = read;
  const [kick, setKick] = useState(0);
  useEffect(() => {
    if (!active) {
      setValue(null);
      return;
    }
    let live = true;
    const once = () =>
      void readRef.current().then(
        (v) => live && setValue(v),
        () => live && setValue(null),
      );
    once();
    const id = setInterval(once, periodMs);
    return () => {
      live = false;
      clearInterval(id);
    };
  }, [periodMs, active, kick]);
  return [value, () => setKick((n) => n + 1)];
}
