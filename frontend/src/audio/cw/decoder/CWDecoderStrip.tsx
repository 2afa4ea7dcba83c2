// The CW decoder strip under the entry: while the decoder is switched on
// and the entry's mode is CW, it runs the core's decoder on the radio's
// receive audio and shows the key, the level, the speed, the pitch and the
// decoded text, whose words can be put into the callsign field.
import { useEffect, useRef, useState } from "react";

import { call, errorText, on } from "../../../bridge";
import { useT } from "../../../core/i18n/LanguageProvider";
import { localGet, localSet } from "../../../core/prefs/storage";
import {
  appendText,
  CW_PITCH_KEY,
  IDLE_STATUS,
  levelPercent,
  pitchArg,
  readStatus,
  shouldRun,
  shown,
  wordsOf,
  type DecoderStatus,
} from "./model";

export interface CWDecoderStripProps {
  /** The decoder is switched on (toolbar button, Tools menu). */
  on: boolean;
  /** The entry strip's mode. */
  mode: string;
  /** A failed start or a capture error: the message, and the decoder goes off. */
  onFailed(message: string): void;
  /** A clicked word for the callsign field. */
  onPick(word: string): void;
}

const input = "rounded border border-input bg-background px-2 py-0.5 text-sm";

export function CWDecoderStrip(p: CWDecoderStripProps) {
  const t = useT();
  const running = shouldRun(p.on, p.mode);
  const [pitchField, setPitchField] = useState(() => localGet(CW_PITCH_KEY) ?? "");
  const [status, setStatus] = useState<DecoderStatus>(IDLE_STATUS);
  const [text, setText] = useState("");
  const failed = useRef(p.onFailed);
  failed.current = p.onFailed;
  const pitchRef = useRef(pitchField);
  pitchRef.current = pitchField;

  // Start and stop with the run condition; the pitch goes along each time.
  useEffect(() => {
    void call("SetCWDecoderPitch", pitchArg(pitchRef.current)).catch(() => undefined);
    if (!running) return;
    setStatus(IDLE_STATUS);
    const offs = [
      on("cw:text", (piece) => setText((s) => appendText(s, piece))),
      on("cw:status", (s) => setStatus(readStatus(s))),
      on("cw:error", (msg) => failed.current(typeof msg === "string" ? msg : errorText(msg))),
    ];
    void call("StartCWDecoder").catch((err) => failed.current(errorText(err)));
    return () => {
      for (const off of offs) off();
      void call("StopCWDecoder").catch(() => undefined);
    };
  }, [running]);

  if (!running) return null;

  const changePitch = (value: string) => {
    setPitchField(value);
    localSet(CW_PITCH_KEY, value);
    void call("SetCWDecoderPitch", pitchArg(value)).catch(() => undefined);
  };
  const words = wordsOf(text);

  return (
    <div className="flex shrink-0 items-center gap-3 border-b border-border bg-card px-3 py-1 text-xs" data-cw-decoder="on">
      <span className="font-medium">{t("cw.decoder")}</span>
      <span
        className={`inline-block h-3 w-3 rounded-full ${status.active ? "bg-success" : "bg-muted"}`}
        title={status.active ? t("cw.keyDown") : t("cw.keyUp")}
        aria-label={t("cw.key")}
        data-cw-key={status.active ? "down" : "up"}
      />
      <span className="flex items-center gap-1" title={t("cw.level")}>
        <span className="relative h-2 w-16 overflow-hidden rounded bg-muted">
          <span className="absolute inset-y-0 left-0 bg-primary" style={{ width: `${levelPercent(status.level)}%` }} data-cw-level />
        </span>
      </span>
      <span>
        {t("cw.wpm")} <span className="font-mono" data-cw-wpm>{shown(status.wpm)}</span>
      </span>
      <span>
        {t("cw.pitch")} <span className="font-mono" data-cw-pitch>{shown(status.pitch)}</span>
      </span>
      <label className="flex items-center gap-1">
        {t("cw.pitchField")}
        <input
          className={`${input} w-16 font-mono`}
          value={pitchField}
          placeholder={t("cw.auto")}
          inputMode="numeric"
          onChange={(e) => changePitch(e.target.value)}
          data-cw-pitch-field
        />
      </label>
      <div className="min-w-0 flex-1 truncate font-mono text-sm" data-cw-text>
        {words.length === 0 ? (
          <span className="text-muted-foreground">{t("cw.listening")}</span>
        ) : (
          words.map((w, i) => (
            <span key={i}>
              {i > 0 && " "}
              <button
                type="button"
                className="rounded px-0.5 hover:bg-accent"
                title={t("cw.pickTitle")}
                onClick={() => p.onPick(w)}
                data-cw-word
              >
                {w}
              </button>
            </span>
          ))
        )}
      </div>
      <button type="button" className="rounded border border-border px-2 py-0.5 hover:bg-accent" onClick={() => setText("")}>
        {t("cw.clear")}
      </button>
    </div>
  );
}
