import { useState } from "react";

import { call, errorText } from "../../bridge";
import { useT } from "../../core/i18n/LanguageProvider";
import { useStore } from "../../logbook/qso/store";
import { rigStore, typedFrequencyGoesToRig } from "./rig";

const BADGE = "rounded bg-primary px-1.5 py-0.5 font-mono text-xs font-semibold text-primary-foreground";

/** "14.074000" for 14074000 Hz: MHz to the hertz. */
export function mhzText(hz: number | undefined): string {
  return hz && hz > 0 ? (hz / 1e6).toFixed(6) : "";
}

/** The frequency a typed text asks for, in Hz; null when the radio cannot take it. */
export function typedHz(text: string, rig = rigStore.get()): number | null {
  const mhz = Number(text.trim().replace(",", "."));
  if (text.trim() === "" || !typedFrequencyGoesToRig(rig, mhz)) return null;
  return Math.round(mhz * 1e6);
}

/**
 * The rig's frequency in MHz (the receive frequency and "SPLIT" while
 * split), its band and its mode, in the header and the compact strip. A
 * click on the frequency lets the operator type another; Enter tunes.
 */
export function RigReadout({ onError, badges = true }: { onError(text: string): void; badges?: boolean }) {
  const t = useT();
  const rig = useStore(rigStore);
  const [typing, setTyping] = useState<string | null>(null);
  if (!rig.enabled) return null;
  const shownHz = rig.split && rig.freq_rx_hz ? rig.freq_rx_hz : rig.freq_hz;
  const text = rig.connected ? mhzText(shownHz) : "";

  const submit = () => {
    const hz = typing === null ? null : typedHz(typing);
    setTyping(null);
    if (hz === null || hz === rig.freq_hz) return;
    call("SetCATFrequency", hz).catch((err) => onError(errorText(err)));
  };

  return (
    <div className="no-drag flex items-center gap-1.5" data-testid="rig-readout" data-no-drag="">
      {typing !== null ? (
        <input
          autoFocus
          aria-label={t("rigro.freq")}
          className="w-28 rounded border border-input bg-background px-1 py-0.5 font-mono text-sm"
          value={typing}
          inputMode="decimal"
          onChange={(e) => setTyping(e.target.value)}
          onBlur={() => setTyping(null)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              submit();
            } else if (e.key === "Escape") {
              e.preventDefault();
              e.stopPropagation();
              setTyping(null);
            }
          }}
        />
      ) : (
        <button
          type="button"
          className="rounded px-1 font-mono text-sm font-semibold hover:bg-accent disabled:opacity-60"
          title={t("rigro.freqTitle")}
          disabled={!rig.connected}
          data-rig-freq={text}
          onClick={() => setTyping(text ? String(Number(text)) : "")}
        >
          {text ? t("rigro.mhz", { mhz: text }) : t("rigro.noFreq")}
        </button>
      )}
      {rig.connected && rig.split && <span className="rounded border border-danger px-1 text-[10px] font-semibold text-danger">{t("rigro.split")}</span>}
      {badges && rig.connected && rig.band && (
        <span className={BADGE} title={t("es.band")} data-rig-band={rig.band}>
          {rig.band}
        </span>
      )}
      {badges && rig.connected && rig.mode && (
        <span className={BADGE} title={t("es.mode")} data-rig-mode={rig.mode}>
          {rig.mode}
        </span>
      )}
    </div>
  );
}
