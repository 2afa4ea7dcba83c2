import { useEffect, useState } from "react";

import { call, errorText, on } from "../../bridge";
import type { EmailSettings } from "../../online/email/model";
import { useT } from "../../core/i18n/LanguageProvider";
import { hasOperation } from "../../operations";
import { useDraft, useSettings } from "../../core/settings/context";
import { BUTTON, ErrorLine, INPUT, Labelled } from "../../core/settings/ui";
import { VoiceKeyerSettings } from "./VoiceKeyerSettings";
import {
  deviceOptions,
  LEVEL_MAX,
  LEVEL_MIN,
  LEVEL_STEP,
  prerollValue,
  sliderLevel,
  type AudioDevice,
  type AudioSettings,
} from "./model";

function asDevices(list: unknown): AudioDevice[] {
  return Array.isArray(list) ? (list as AudioDevice[]) : [];
}

/** A device picker over one direction's list. */
function DevicePicker(props: { name: string; devices: AudioDevice[]; value: string; onChange(v: string): void }) {
  const t = useT();
  return (
    <select name={props.name} className={INPUT} value={props.value} onChange={(e) => props.onChange(e.target.value)}>
      {deviceOptions(props.devices, props.value, t("au.noDevice"), t("au.defaultMark")).map((o) => (
        <option key={o.value} value={o.value}>
          {o.label}
        </option>
      ))}
    </select>
  );
}

/** A level slider, 10 to 300 % in steps of 5, with its value beside it. */
function Level(props: { name: string; label: string; value: number; onChange(v: number): void }) {
  return (
    <Labelled label={props.label}>
      <span className="flex items-center gap-2">
        <input
          name={props.name}
          type="range"
          min={LEVEL_MIN}
          max={LEVEL_MAX}
          step={LEVEL_STEP}
          value={sliderLevel(props.value)}
          onChange={(e) => props.onChange(Number(e.target.value))}
        />
        <span className="w-12 text-right text-sm tabular-nums">{sliderLevel(props.value)} %</span>
      </span>
    </Labelled>
  );
}

/**
 * The "Audio devices & voice keyer" section: the four device pickers and
 * the QSO recorder. The auto-send box belongs to the e-mail settings and is
 * saved with them.
 */
export function AudioSection() {
  const t = useT();
  const { loadErrors, reload } = useSettings();
  const [s, setS] = useDraft<AudioSettings>("audio");
  const [mail, setMail] = useDraft<EmailSettings>("email");
  const [inputs, setInputs] = useState<AudioDevice[]>([]);
  const [outputs, setOutputs] = useState<AudioDevice[]>([]);
  const [err, setErr] = useState("");
  const [preroll, setPreroll] = useState<string | null>(null);

  const refresh = async () => {
    setErr("");
    try {
      const [i, o] = await Promise.all([call("ListAudioInputDevices"), call("ListAudioOutputDevices")]);
      setInputs(asDevices(i));
      setOutputs(asDevices(o));
    } catch (e) {
      setErr(errorText(e));
    }
  };

  useEffect(() => {
    void refresh();
    // Another profile has other audio settings.
    return on("profile:changed", () => void reload(["audio"]));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  if (!s) return <ErrorLine text={loadErrors.get("audio") ?? ""} />;
  const set = (patch: Partial<AudioSettings>) => setS({ ...s, ...patch });

  // The live apply of the two recording levels: both at once, as the core
  // takes them.
  const level = (patch: Partial<AudioSettings>) => {
    const next = { ...s, ...patch };
    setS(next);
    if (hasOperation("AudioApplyLevels")) {
      call("AudioApplyLevels", next.from_gain, next.mic_gain).catch((e) => setErr(errorText(e)));
    }
  };

  const browse = async () => {
    setErr("");
    try {
      const dir: unknown = await call("PickAudioFolder");
      if (typeof dir === "string" && dir !== "") set({ qso_dir: dir });
    } catch (e) {
      setErr(errorText(e));
    }
  };

  return (
    <div className="flex max-w-2xl flex-col gap-4" data-audio-section>
      <div className="grid grid-cols-[max-content_24rem] items-center gap-x-3 gap-y-2">
        <Labelled label={t("au.fromRadio")}>
          <DevicePicker name="from_radio" devices={inputs} value={s.from_radio} onChange={(v) => set({ from_radio: v })} />
        </Labelled>
        <Labelled label={t("au.toRadio")}>
          <DevicePicker name="to_radio" devices={outputs} value={s.to_radio} onChange={(v) => set({ to_radio: v })} />
        </Labelled>
        <Labelled label={t("au.recordingMic")}>
          <DevicePicker
            name="recording_device"
            devices={inputs}
            value={s.recording_device}
            onChange={(v) => set({ recording_device: v })}
          />
        </Labelled>
        <Labelled label={t("au.listening")}>
          <DevicePicker
            name="listening_device"
            devices={outputs}
            value={s.listening_device}
            onChange={(v) => set({ listening_device: v })}
          />
        </Labelled>
      </div>
      <div>
        <button type="button" className={BUTTON} onClick={() => void refresh()} data-refresh-devices>
          {t("au.refresh")}
        </button>
      </div>

      <fieldset className="flex flex-col gap-2 rounded border border-border p-3" data-qso-recorder>
        <legend className="px-1 text-sm font-medium">{t("au.recorder")}</legend>
        <label className="flex items-center gap-2 text-sm">
          <input name="qso_record" type="checkbox" checked={s.qso_record} onChange={(e) => set({ qso_record: e.target.checked })} />
          {t("au.recordEvery")}
        </label>
        <div className="grid grid-cols-[max-content_24rem] items-center gap-x-3 gap-y-2">
          <Labelled label={t("au.folder")}>
            <span className="flex gap-2">
              <input
                name="qso_dir"
                className={`${INPUT} min-w-0 flex-1`}
                value={s.qso_dir}
                onChange={(e) => set({ qso_dir: e.target.value })}
              />
              <button type="button" className={BUTTON} onClick={() => void browse()} data-browse-folder>
                {t("au.browse")}
              </button>
            </span>
          </Labelled>
          <Labelled label={t("au.preroll")}>
            <input
              name="preroll_seconds"
              className={`${INPUT} w-20`}
              inputMode="numeric"
              value={preroll ?? String(s.preroll_seconds)}
              onChange={(e) => setPreroll(e.target.value)}
              onBlur={() => {
                if (preroll !== null) set({ preroll_seconds: prerollValue(preroll) });
                setPreroll(null);
              }}
            />
          </Labelled>
          <Labelled label={t("au.format")}>
            <select name="format" className={INPUT} value={s.format} onChange={(e) => set({ format: e.target.value })}>
              <option value="wav">{t("au.wav")}</option>
              <option value="mp3">{t("au.mp3")}</option>
            </select>
          </Labelled>
          <Level name="from_gain" label={t("au.fromLevel")} value={s.from_gain} onChange={(v) => level({ from_gain: v })} />
          <Level
            name="qso_play_gain"
            label={t("au.playLevel")}
            value={s.qso_play_gain}
            onChange={(v) => set({ qso_play_gain: v })}
          />
          <Level name="mic_gain" label={t("au.micLevel")} value={s.mic_gain} onChange={(v) => level({ mic_gain: v })} />
        </div>
        {mail && (
          <label className="flex items-center gap-2 text-sm">
            <input
              name="auto_send"
              type="checkbox"
              checked={mail.auto_send}
              onChange={(e) => setMail({ ...mail, auto_send: e.target.checked })}
            />
            {t("au.autoSend")}
          </label>
        )}
      </fieldset>
      {hasOperation("GetDVKMessages") && (
        <VoiceKeyerSettings
          s={s}
          set={set}
          level={(name, label) => (
            <Level name={name} label={label} value={s[name] as number} onChange={(v) => set({ [name]: v })} />
          )}
        />
      )}
      <ErrorLine text={err} />
    </div>
  );
}
