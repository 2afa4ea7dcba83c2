import { useT } from "../../core/i18n/LanguageProvider";
import { clockText, playsOnAir, showsRecordControls } from "./qsoAudio";
import type { QSOAudio } from "./useQSOAudio";

const KNOB = "flex h-5 w-5 items-center justify-center rounded text-xs hover:bg-accent";

/** The recording controls inside the right end of the callsign field. */
export function RecordControls({ qa, mode }: { qa: QSOAudio; mode: string }) {
  const t = useT();
  const s = qa.state;
  if (!qa.present || !showsRecordControls(mode)) return null;
  if (!s.recording) {
    if (!s.ready) return null;
    return (
      <span className="absolute inset-y-0 right-1 flex items-center" data-record-controls>
        <button type="button" className={`${KNOB} text-danger`} title={t("qa.record")} data-qa-record onClick={() => qa.manualStart(t("qa.recordFailed"))}>
          ●
        </button>
      </span>
    );
  }
  const clock = <span className="font-mono text-[10px] tabular-nums">{clockText(s.elapsed)}</span>;
  return (
    <span className="absolute inset-y-0 right-1 flex items-center gap-0.5" data-record-controls>
      {!s.paused ? (
        <>
          <button type="button" className={KNOB} title={t("qa.stop")} data-qa-stop onClick={qa.stop}>
            ■
          </button>
          <button type="button" className="flex items-center gap-1" title={t("qa.resetClock")} data-qa-clock onClick={qa.resetClock}>
            <span className="h-1.5 w-1.5 animate-pulse rounded-full bg-danger" />
            {clock}
          </button>
        </>
      ) : (
        <>
          {playsOnAir(mode) &&
            (s.playing ? (
              <button type="button" className={KNOB} title={t("qa.stopPlaying")} data-qa-play onClick={qa.stopPlaying}>
                ■
              </button>
            ) : (
              <button type="button" className={KNOB} title={t("qa.play")} data-qa-play onClick={qa.playOnAir}>
                ▶
              </button>
            ))}
          <button type="button" className={KNOB} title={t("qa.resume")} data-qa-resume onClick={qa.resume}>
            ●
          </button>
          <span data-qa-clock>{clock}</span>
        </>
      )}
    </span>
  );
}
