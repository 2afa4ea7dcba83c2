import { Maximize2 } from "lucide-react";
import type { ReactNode } from "react";

import { call } from "../../bridge";
import { useT } from "../i18n/LanguageProvider";
import { useUtcClock } from "./StatusBar";

const BADGE = "rounded bg-primary px-1.5 py-0.5 font-mono font-semibold text-primary-foreground";

/**
 * The header in compact mode: a 32 px strip that stays on top while
 * operating, with the band and mode the entry line logs with; below it only
 * the entry line stays. The rig's frequency joins it with rig control.
 */
export function CompactStrip({
  callsign,
  band,
  mode,
  rigArea,
  onExit,
}: {
  callsign: string;
  band: string;
  mode: string;
  /** The rig's frequency, adjustable as in the full header. */
  rigArea?: ReactNode;
  onExit(): void;
}) {
  const t = useT();
  const clock = useUtcClock();
  return (
    <header
      onMouseDown={(e) => {
        // The strip moves the window like the full title bar does.
        if (e.button === 0 && !(e.target as Element).closest("button, input, [data-no-drag]")) void call("WindowStartDrag");
      }}
      className="drag-region flex h-8 shrink-0 items-center gap-3 border-b border-border bg-card pr-1 pl-3 text-xs" data-testid="compact-strip">
      <span className="h-2 w-2 rounded-full bg-primary" aria-hidden="true" />
      <span className="font-semibold">Karvex</span>
      {rigArea}
      {band && (
        <span className={BADGE} title={t("es.band")} data-compact-band={band}>
          {band}
        </span>
      )}
      {mode && (
        <span className={BADGE} title={t("es.mode")} data-compact-mode={mode}>
          {mode}
        </span>
      )}
      <div className="flex-1" />
      <span className="font-mono">{t("nav.utc", { time: clock })}</span>
      {callsign && <span className="font-mono font-semibold">{callsign}</span>}
      <button
        type="button"
        onClick={onExit}
        className="flex h-7 w-40 items-center justify-center gap-1.5 rounded bg-primary text-primary-foreground hover:opacity-90"
      >
        <Maximize2 size={12} aria-hidden="true" />
        {t("nav.exitCompact")}
      </button>
    </header>
  );
}
