import { useEffect, useState } from "react";

import { call, on } from "../../bridge";
import { useT } from "../../core/i18n/LanguageProvider";
import { BADGE_CLASS, lotwTone, type LoTWInfo } from "./model";

// The callsign is asked for once typing has paused this long.
export const LOTW_ASK_MS = 300;

/** The entry strip's "LoTW" badge for the callsign being typed. */
export function LoTWBadge({ callsign }: { callsign: string }) {
  const t = useT();
  const [info, setInfo] = useState<LoTWInfo | null>(null);
  const [listSeq, setListSeq] = useState(0);

  // A new list may change the answer for the call already typed.
  useEffect(() => on("lotwusers:updated", () => setListSeq((n) => n + 1)), []);

  useEffect(() => {
    const text = callsign.trim();
    if (text === "") {
      setInfo(null);
      return;
    }
    let live = true;
    const timer = setTimeout(() => {
      call("LoTWUserInfo", text).then(
        (i: LoTWInfo) => live && setInfo(i),
        () => live && setInfo(null),
      );
    }, LOTW_ASK_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [callsign, listSeq]);

  if (!info?.is_user) return null;
  const tone = lotwTone(info.days_ago);
  return (
    <span
      className={`self-center rounded px-1.5 py-0.5 text-[10px] font-bold ${BADGE_CLASS[tone]}`}
      title={t("lotw.badgeTitle", { date: info.last_upload ?? "", days: info.days_ago })}
      data-lotw-badge={tone}
    >
      LoTW
    </span>
  );
}
