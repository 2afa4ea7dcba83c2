import { useCallback, useEffect, useState } from "react";

import { call, on } from "../../bridge";
import type { ScpStatus } from "./model";

// The main window keeps the list's status this fresh.
export const SCP_STATUS_MS = 3000;

/** The super-check-partial status, read every 3 s and on "scp:updated"; null until known. */
export function useScpStatus(enabled: boolean): [ScpStatus | null, () => void] {
  const [status, setStatus] = useState<ScpStatus | null>(null);
  const read = useCallback(() => {
    call("GetScpStatus").then(
      (s: ScpStatus) => setStatus(s),
      () => {},
    );
  }, []);
  useEffect(() => {
    if (!enabled) return;
    read();
    const timer = setInterval(read, SCP_STATUS_MS);
    const off = on("scp:updated", read);
    return () => {
      clearInterval(timer);
      off();
    };
  }, [enabled, read]);
  return [status, read];
}
