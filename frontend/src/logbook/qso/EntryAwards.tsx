import { useEffect, useRef, useState } from "react";

import { call } from "../../bridge";
import { useT } from "../../core/i18n/LanguageProvider";
import { pickOf, withEarned, type EarnedRef } from "./awardPicks";
import type { QSO } from "./types";

/** The pause after the last change before the entry's references are asked. */
export const ENTRY_AWARDS_PAUSE_MS = 400;

/**
 * The awards panel of the entry strip: while open, what the contact being
 * typed earns, asked after a pause in typing; every pickable reference
 * joins the picks, which the user may drop before logging.
 */
export function EntryAwards(props: { record: QSO | null; picks: string[]; onPicks(picks: string[]): void }) {
  const t = useT();
  const [earned, setEarned] = useState<EarnedRef[]>([]);
  const seq = useRef(0);
  const picksRef = useRef(props.picks);
  picksRef.current = props.picks;
  const key = JSON.stringify(props.record);

  useEffect(() => {
    const rec = props.record;
    const n = ++seq.current;
    if (!rec) {
      setEarned([]);
      return;
    }
    const timer = setTimeout(() => {
      call("ComputeQSOAwardRefs", rec).then(
        (refs: unknown) => {
          if (n !== seq.current) return;
          const list = Array.isArray(refs) ? (refs as EarnedRef[]) : [];
          setEarned(list);
          props.onPicks(withEarned(picksRef.current, list));
        },
        () => n === seq.current && setEarned([]),
      );
    }, ENTRY_AWARDS_PAUSE_MS);
    return () => clearTimeout(timer);
    // The record's content, not its identity, decides.
  }, [key]);

  const fixed = earned.filter((r) => !r.pickable);
  return (
    <div className="flex w-full flex-wrap items-center gap-2 text-xs" data-entry-awards="">
      {fixed.length === 0 && props.picks.length === 0 && <span className="text-muted-foreground">{t("es.noAwards")}</span>}
      {fixed.map((r) => (
        <span key={pickOf(r)} className="rounded border border-border px-2 py-0.5" title={r.name}>
          <span className="font-mono">{r.code}</span> {r.ref}
        </span>
      ))}
      {props.picks.map((p) => (
        <label key={p} className="flex items-center gap-1 rounded border border-border px-2 py-0.5">
          <input type="checkbox" data-pick={p} checked onChange={() => props.onPicks(props.picks.filter((x) => x !== p))} />
          <span className="font-mono">{p.slice(0, p.indexOf("@"))}</span> {p.slice(p.indexOf("@") + 1)}
        </label>
      ))}
    </div>
  );
}
