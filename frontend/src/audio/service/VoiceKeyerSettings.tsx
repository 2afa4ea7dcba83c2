import { useEffect, useState, type ReactNode } from "react";

import { call, errorText, on } from "../../bridge";
import { useT } from "../../core/i18n/LanguageProvider";
import { BUTTON, ErrorLine, INPUT, Labelled } from "../../core/settings/ui";
import { slotState, type AudioSettings, type DVKMessage, type DVKStatus } from "./model";

const NO_STATUS: DVKStatus = { recording: false, playing: false, rec_slot: 0 };

/**
 * The "Voice keyer messages (F1–F6)" half of the audio section: push-to-talk
 * with its test, the six messages (label, hold-to-record, preview), and the
 * receive monitor and microphone path switched at once.
 */
export function VoiceKeyerSettings(props: {
  s: AudioSettings;
  set(patch: Partial<AudioSettings>): void;
  level: (name: keyof AudioSettings, label: string) => ReactNode;
}) {
  const t = useT();
  const { s, set } = props;
  const [ports, setPorts] = useState<string[]>([]);
  const [slots, setSlots] = useState<DVKMessage[]>([]);
  const [labels, setLabels] = useState<Record<number, string>>({});
  const [status, setStatus] = useState<DVKStatus>(NO_STATUS);
  const [monitor, setMonitor] = useState(false);
  const [tx, setTX] = useState(false);
  const [err, setErr] = useState("");

  const reload = async () => {
    try {
      const list = (await call("GetDVKMessages")) as DVKMessage[];
      setSlots(list);
      setLabels(Object.fromEntries(list.map((m) => [m.slot, m.label])));
    } catch (e) {
      setErr(errorText(e));
    }
  };
  const report = (p: Promise<unknown>, prefix = "") => p.catch((e) => setErr(prefix + errorText(e)));

  useEffect(() => {
    void reload();
    call("ListSerialPorts").then((p) => setPorts(Array.isArray(p) ? p : []), () => {});
    call("GetDVKStatus").then((v) => setStatus(v as DVKStatus), () => {});
    call("AudioMonitorActive").then((v) => setMonitor(v === true), () => {});
    call("AudioTXActive").then((v) => setTX(v === true), () => {});
    return on("audio:status", (payload) => setStatus(payload as DVKStatus));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const lineMethod = s.ptt_method === "rts" || s.ptt_method === "dtr";
  const portChoices = s.ptt_port && !ports.includes(s.ptt_port) ? [...ports, s.ptt_port] : ports;

  const startRecord = (slot: number) => {
    setErr("");
    report(call("DVKStartRecord", slot));
  };
  const stopRecord = () => {
    if (!status.recording) return;
    void call("DVKStopRecord").then(reload, (e) => setErr(errorText(e)));
  };
  const toggleMonitor = async () => {
    setErr("");
    try {
      await call(monitor ? "AudioStopMonitor" : "AudioStartMonitor");
      setMonitor(!monitor);
    } catch (e) {
      setErr(errorText(e));
    }
  };
  const toggleTX = async () => {
    setErr("");
    try {
      await call(tx ? "AudioStopTX" : "AudioStartTX");
      setTX(!tx);
    } catch (e) {
      setErr(errorText(e));
    }
  };

  return (
    <fieldset className="flex flex-col gap-2 rounded border border-border p-3" data-voice-keyer-settings>
      <legend className="px-1 text-sm font-medium">{t("au.dvkTitle")}</legend>
      <div className="grid grid-cols-[max-content_24rem] items-center gap-x-3 gap-y-2">
        <Labelled label={t("au.pttMethod")}>
          <span className="flex gap-2">
            <select name="ptt_method" className={INPUT} value={s.ptt_method} onChange={(e) => set({ ptt_method: e.target.value })}>
              <option value="none">{t("au.pttNone")}</option>
              <option value="cat">{t("au.pttCat")}</option>
              <option value="rts">{t("au.pttRts")}</option>
              <option value="dtr">{t("au.pttDtr")}</option>
            </select>
            {s.ptt_method !== "none" && (
              <button
                type="button"
                className={BUTTON}
                data-test-ptt
                onClick={() => {
                  setErr("");
                  report(call("TestPTT", s), t("au.pttTestFailed"));
                }}
              >
                {t("au.testPtt")}
              </button>
            )}
          </span>
        </Labelled>
        {lineMethod && (
          <Labelled label={t("au.pttPort")}>
            <select name="ptt_port" className={INPUT} value={s.ptt_port} onChange={(e) => set({ ptt_port: e.target.value })}>
              <option value="">{t("au.noPort")}</option>
              {portChoices.map((p) => (
                <option key={p} value={p}>
                  {p}
                </option>
              ))}
            </select>
          </Labelled>
        )}
        {props.level("tx_gain", t("au.txLevel"))}
      </div>
      <table className="text-sm">
        <tbody>
          {slots.map((m) => {
            const recordingHere = status.recording && status.rec_slot === m.slot;
            return (
              <tr key={m.slot} data-dvk-slot={m.slot}>
                <td className="pr-2">F{m.slot}</td>
                <td className="pr-2">
                  <input
                    name={`dvk_label_${m.slot}`}
                    className={INPUT}
                    placeholder={t("au.message")}
                    value={labels[m.slot] ?? ""}
                    onChange={(e) => setLabels({ ...labels, [m.slot]: e.target.value })}
                    onBlur={() => report(call("SetDVKLabel", m.slot, labels[m.slot] ?? ""))}
                  />
                </td>
                <td className="w-20 pr-2 tabular-nums" data-dvk-state>
                  {slotState(m)}
                </td>
                <td className="flex gap-1">
                  <button
                    type="button"
                    className={BUTTON}
                    data-dvk-record
                    disabled={status.recording && !recordingHere}
                    onPointerDown={() => startRecord(m.slot)}
                    onPointerUp={stopRecord}
                    onPointerLeave={stopRecord}
                  >
                    {recordingHere ? t("au.recording") : t("au.holdToRecord")}
                  </button>
                  {status.playing ? (
                    <button type="button" className={BUTTON} data-dvk-preview onClick={() => void call("DVKStop")}>
                      {t("au.stop")}
                    </button>
                  ) : (
                    <button
                      type="button"
                      className={BUTTON}
                      data-dvk-preview
                      disabled={!m.has_audio || status.recording}
                      onClick={() => report(call("DVKPreview", m.slot))}
                    >
                      {t("au.play")}
                    </button>
                  )}
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
      <div className="flex gap-2">
        <button type="button" className={BUTTON} aria-pressed={monitor} data-monitor onClick={() => void toggleMonitor()}>
          {monitor ? t("au.monitorStop") : t("au.monitorStart")}
        </button>
        <button type="button" className={BUTTON} aria-pressed={tx} data-talk onClick={() => void toggleTX()}>
          {tx ? t("au.talkStop") : t("au.talkStart")}
        </button>
      </div>
      <ErrorLine text={err} />
    </fieldset>
  );
}
