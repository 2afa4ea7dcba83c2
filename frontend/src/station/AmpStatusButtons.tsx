// One button per amplifier in the status bar: its dot green in operate,
// amber in standby, red while not connected. A click toggles operate, or
// opens the amplifier settings while the amplifier is not connected. A
// PowerGenius that the FlexRadio reports as its own amplifier is shown and
// switched through the radio's console.
import { useT } from "../core/i18n/LanguageProvider";
import { DOT_CLASS, dotOf, operateSwitch, toggleOperate, useAmpStatuses } from "./amps";

export const STATUS_BAR_POLL_MS = 2000;

export function AmpStatusButtons({ onSettings }: { onSettings(): void }) {
  const t = useT();
  const [list, refresh, radio] = useAmpStatuses(STATUS_BAR_POLL_MS, true);
  return (
    <>
      {list.map((amp) => {
        const sw = operateSwitch(amp, radio);
        const dot = dotOf(sw);
        return (
          <button
            key={amp.id}
            type="button"
            data-amp-button={amp.id}
            data-amp-dot={dot}
            data-amp-via={sw.via}
            title={dot === "off" ? (sw.last_error ?? t("amp.notConnected")) : dot === "operate" ? t("amp.operate") : t("amp.standby")}
            onClick={() => (dot === "off" ? onSettings() : toggleOperate(amp.id, sw, refresh))}
            className="flex items-center gap-1.5 rounded px-1.5 py-0.5 hover:bg-accent"
          >
            <span className={`h-2 w-2 rounded-full ${DOT_CLASS[dot]}`} aria-hidden="true" />
            {amp.name || amp.id}
          </button>
        );
      })}
    </>
  );
}
