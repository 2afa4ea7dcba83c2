import { useCallback, useEffect, useRef, useState } from "react";

import { call, errorText, on } from "../../bridge";
import { hasOperation } from "../../operations";
import { settingsSaved } from "../../core/settings/saved";
import { beginOperation } from "./qsoAudio";

export interface QSOAudioState {
  recording: boolean;
  paused: boolean;
  /** An on-demand recording can be started (automatic recording off, a radio input set). */
  ready: boolean;
  /** A voice playback runs (the recording played on the air, or a message). */
  playing: boolean;
  elapsed: number;
}

const IDLE: QSOAudioState = { recording: false, paused: false, ready: false, playing: false, elapsed: 0 };

/**
 * The entry strip's side of the QSO window: what the core answered last, the
 * callsign the window was begun for, and the elapsed time counted once a
 * second while recording and not paused.
 */
export function useQSOAudio(report: (text: string) => void) {
  const present = hasOperation("QSOAudioBegin");
  const [state, setState] = useState<QSOAudioState>(IDLE);
  const stateNow = useRef(state);
  stateNow.current = state;
  const beganFor = useRef("");

  const askReady = useCallback(() => {
    if (!present) return;
    call("QSOAudioManualReady").then((v) => setState((s) => ({ ...s, ready: v === true })), () => {});
  }, [present]);

  useEffect(() => {
    askReady();
    if (!present) return;
    return on("audio:status", (p) => setState((s) => ({ ...s, playing: (p as { playing?: boolean }).playing === true })));
  }, [askReady, present]);

  // A save may have switched automatic recording or the radio input.
  useEffect(() => settingsSaved.subscribe(askReady), [askReady]);

  useEffect(() => {
    if (!state.recording || state.paused) return;
    const timer = setInterval(() => setState((s) => ({ ...s, elapsed: s.elapsed + 1 })), 1000);
    return () => clearInterval(timer);
  }, [state.recording, state.paused]);

  const started = (op: string, call_: string) =>
    call(op).then(
      (v) => {
        if (call_ !== "") beganFor.current = call_;
        setState((s) => ({ ...s, recording: v === true, paused: false, elapsed: 0 }));
        return v === true;
      },
      (e) => {
        report(errorText(e));
        return false;
      },
    );

  return {
    present,
    state,
    /** The lookup of `callsign` has completed (or the field was left). */
    began: (callsign: string) => {
      const op = present && callsign !== "" ? beginOperation(beganFor.current, callsign, stateNow.current.recording) : null;
      if (op) void started(op, callsign);
    },
    /** A callsign taken from a spot, an alert or another program. */
    restartFor: (callsign: string) => present && void started("QSOAudioRestart", callsign),
    resetClock: () => void started("QSOAudioResetClock", ""),
    manualStart: (failed: string) =>
      void started("QSOAudioManualStart", "").then((ok) => {
        if (!ok) report(failed);
      }),
    stop: () =>
      void call("QSOAudioStop").then(
        (v) => v === true && setState((s) => ({ ...s, paused: true })),
        (e) => report(errorText(e)),
      ),
    resume: () =>
      void call("QSOAudioResume").then(
        (v) => v === true && setState((s) => ({ ...s, paused: false })),
        (e) => report(errorText(e)),
      ),
    playOnAir: () => void call("QSOAudioPlayOnAir").catch((e) => report(errorText(e))),
    stopPlaying: () => void call("DVKStop").catch(() => {}),
    /** The entry was emptied, cleared or logged. */
    cancel: () => {
      if (!present) return;
      beganFor.current = "";
      setState((s) => ({ ...IDLE, ready: s.ready, playing: s.playing }));
      call("QSOAudioCancel").then(askReady, () => {});
    },
  };
}

export type QSOAudio = ReturnType<typeof useQSOAudio>;
