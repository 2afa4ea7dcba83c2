import { LoaderCircle } from "lucide-react";
import { useLayoutEffect, useRef, useState } from "react";

import { useT } from "../../core/i18n/LanguageProvider";
import { lineTone, type Tone } from "./model";

const LINE_PX = 18;
// Lines drawn above and below the visible ones, so a quick scroll shows no gap.
const SPARE = 20;
const TONE_CLASS: Record<Tone, string> = { danger: "text-danger", success: "text-success", plain: "" };

/**
 * The progress log of a run. A run over a whole log writes tens of
 * thousands of lines: only those in view are drawn, and the view follows
 * the end while it is scrolled to the end.
 */
export function LogLines({ lines, working }: { lines: readonly string[]; working: boolean }) {
  const t = useT();
  const box = useRef<HTMLDivElement>(null);
  const [top, setTop] = useState(0);
  const [height, setHeight] = useState(400);
  const atEnd = useRef(true);

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    setHeight(el.clientHeight || 400);
    if (atEnd.current) {
      el.scrollTop = el.scrollHeight;
      setTop(el.scrollTop);
    }
  }, [lines.length, working]);

  if (lines.length === 0) {
    return (
      <p className="flex items-center gap-2 p-3 font-mono text-xs text-muted-foreground" data-qslmgr-log="">
        <LoaderCircle size={14} className="animate-spin" aria-hidden="true" />
        {t("qslmgr.starting")}
      </p>
    );
  }
  const rows = lines.length + (working ? 1 : 0);
  const first = Math.max(0, Math.floor(top / LINE_PX) - SPARE);
  const last = Math.min(lines.length, Math.ceil((top + height) / LINE_PX) + SPARE);
  return (
    <div
      ref={box}
      className="h-full min-h-0 overflow-auto p-2 font-mono text-xs"
      data-qslmgr-log={lines.length}
      onScroll={(e) => {
        const el = e.currentTarget;
        atEnd.current = el.scrollTop + el.clientHeight >= el.scrollHeight - LINE_PX;
        setTop(el.scrollTop);
      }}
    >
      <div style={{ height: rows * LINE_PX, position: "relative" }}>
        {lines.slice(first, last).map((line, i) => {
          const tone = lineTone(line);
          return (
            <div
              key={first + i}
              className={`absolute right-0 left-0 truncate whitespace-pre ${TONE_CLASS[tone]}`}
              style={{ top: (first + i) * LINE_PX, height: LINE_PX }}
              data-log-line={tone}
              title={line}
            >
              {line}
            </div>
          );
        })}
        {working && (
          <div className="absolute right-0 left-0 flex items-center gap-2 text-muted-foreground" style={{ top: lines.length * LINE_PX, height: LINE_PX }}>
            <LoaderCircle size={12} className="animate-spin" aria-hidden="true" />
            {t("qslmgr.working")}
          </div>
        )}
      </div>
    </div>
  );
}
