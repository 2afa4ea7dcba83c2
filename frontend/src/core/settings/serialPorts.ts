import { useCallback, useEffect, useState } from "react";

import { call, errorText } from "../../bridge";

/**
 * The serial ports the core sees, read when a section first shows (or when
 * `enabled` turns true) and again on `refresh`. A failed read keeps the list
 * it had and gives the core's error.
 */
export function useSerialPorts(enabled = true): { ports: string[]; error: string; refresh: () => Promise<void> } {
  const [ports, setPorts] = useState<string[]>([]);
  const [error, setError] = useState("");
  const refresh = useCallback(async () => {
    setError("");
    try {
      const list: unknown = await call("ListSerialPorts");
      setPorts(Array.isArray(list) ? list.filter((p): p is string => typeof p === "string") : []);
    } catch (e) {
      setError(errorText(e));
    }
  }, []);
  useEffect(() => {
    if (enabled) void refresh();
  }, [enabled, refresh]);
  return { ports, error, refresh };
}
