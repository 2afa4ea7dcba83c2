import { useCallback, useRef, useState } from "react";

import { call, errorText } from "../../bridge";
import type { AwardResult } from "./model";

/**
 * Award tables as the core computed them, one per award asked for, kept
 * until `forget` (a rescan): switching back to an award shows its table at
 * once instead of computing it again over the whole log.
 */
export function useAwardResults() {
  const kept = useRef(new Map<string, AwardResult>());
  const [, setVersion] = useState(0);
  const [loading, setLoading] = useState<string | null>(null);
  const [error, setError] = useState("");
  const asking = useRef<string | null>(null);

  const load = useCallback(async (code: string, again = false) => {
    if (!code || (!again && kept.current.has(code))) return;
    asking.current = code;
    setLoading(code);
    setError("");
    try {
      const r = (await call("GetAward", code)) as AwardResult;
      kept.current.set(code, r);
    } catch (e) {
      if (asking.current === code) setError(errorText(e));
    } finally {
      if (asking.current === code) setLoading(null);
      setVersion((v) => v + 1);
    }
  }, []);

  const forget = useCallback(() => {
    kept.current.clear();
    setVersion((v) => v + 1);
  }, []);

  return { result: (code: string) => kept.current.get(code), load, forget, loading, error };
}
