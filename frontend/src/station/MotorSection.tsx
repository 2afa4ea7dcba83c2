// The "Ultrabeam / Steppir" section of the Preferences: the antenna's kind
// and link, the follow of the rig and its step, a SteppIR's range, the
// FlexRadio transmit inhibit, and a connection test of what is on screen.
import { useState } from "react";

import { call, errorText } from "../bridge";
import { useT } from "../core/i18n/LanguageProvider";
import { useDraft, useSettings } from "../core/settings/context";
import { BUTTON, ErrorLine, INPUT, Labelled, Note } from "../core/settings/ui";
import {
  BAUD_CHOICES,
  canTest,
  mhzValue,
  portValue,
  STEP_CHOICES,
  withType,
  type UltrabeamSettings,
} from "./motor";

export function MotorSection() {
  const t = useT();
  const { loadErrors } = useSettings();
  const [s, setS] = useDraft<UltrabeamSettings>("antenna");
  const [port, setPort] = useState<string | null>(null);
  const [test, setTest] = useState<{ busy: boolean; ok: string; err: string }>({ busy: false, ok: "", err: "" });
  if (!s) return <ErrorLine text={loadErrors.get("antenna") ?? ""} />;

  const set = (patch: Partial<UltrabeamSettings>) => setS({ ...s, ...patch });
  const steppir = s.type === "steppir";
  const serial = steppir && s.transport === "serial";

  const runTest = async () => {
    setTest({ busy: true, ok: "", err: "" });
    try {
      await call("TestUltrabeam", s);
      setTest({ busy: false, ok: t("mot.testOk"), err: "" });
    } catch (e) {
      setTest({ busy: false, ok: "", err: errorText(e) });
    }
  };

  return (
    <div className="flex max-w-xl flex-col gap-3" data-motor-section>
      <label className="flex items-center gap-2 text-sm">
        <input name="ub_enabled" type="checkbox" checked={s.enabled} onChange={(e) => set({ enabled: e.target.checked })} />
        {t("mot.enabled")}
      </label>
      <div className="grid grid-cols-[max-content_22rem] items-center gap-x-3 gap-y-2">
        <Labelled label={t("mot.type")}>
          <select name="ub_type" className={INPUT} value={steppir ? "steppir" : "ultrabeam"} onChange={(e) => setS(withType(s, e.target.value))}>
            <option value="ultrabeam">Ultrabeam</option>
            <option value="steppir">SteppIR</option>
          </select>
        </Labelled>
        {steppir && (
          <Labelled label={t("mot.connection")}>
            <select name="ub_transport" className={INPUT} value={s.transport} onChange={(e) => set({ transport: e.target.value })}>
              <option value="tcp">{t("mot.tcp")}</option>
              <option value="serial">{t("mot.serial")}</option>
            </select>
          </Labelled>
        )}
        {serial ? (
          <>
            <Labelled label={t("mot.com")}>
              <input name="ub_com" className={INPUT} autoComplete="off" value={s.com} onChange={(e) => set({ com: e.target.value })} />
            </Labelled>
            <Labelled label={t("mot.baud")}>
              <select name="ub_baud" className={INPUT} value={s.baud} onChange={(e) => set({ baud: Number(e.target.value) })}>
                {BAUD_CHOICES.map((b) => (
                  <option key={b} value={b}>
                    {b}
                  </option>
                ))}
              </select>
            </Labelled>
          </>
        ) : (
          <>
            <Labelled label={t("mot.host")}>
              <input name="ub_host" className={INPUT} autoComplete="off" value={s.host} onChange={(e) => set({ host: e.target.value })} />
            </Labelled>
            <Labelled label={t("mot.port")}>
              <input
                name="ub_port"
                className={`${INPUT} w-24`}
                inputMode="numeric"
                placeholder="23"
                value={port ?? String(s.port)}
                onChange={(e) => setPort(e.target.value.replace(/\D/g, "").slice(0, 5))}
                onBlur={() => {
                  if (port !== null) set({ port: portValue(port) });
                  setPort(null);
                }}
              />
            </Labelled>
          </>
        )}
      </div>
      <label className="flex items-center gap-2 text-sm">
        <input name="ub_follow" type="checkbox" checked={s.follow} onChange={(e) => set({ follow: e.target.checked })} />
        {t("mot.follow")}
      </label>
      {s.follow && (
        <label className="ml-6 flex items-center gap-2 text-sm">
          {t("mot.step")}
          <select name="ub_step" className={INPUT} value={s.step_khz} onChange={(e) => set({ step_khz: Number(e.target.value) })}>
            {STEP_CHOICES.map((k) => (
              <option key={k} value={k}>
                {k} kHz
              </option>
            ))}
          </select>
        </label>
      )}
      {steppir && (
        <div className="flex items-center gap-2 text-sm">
          {t("mot.range")}
          <input
            name="ub_freq_min"
            type="number"
            min={1}
            max={60}
            className={`${INPUT} w-20`}
            value={s.freq_min_mhz}
            onChange={(e) => set({ freq_min_mhz: mhzValue(e.target.value, s.freq_min_mhz) })}
          />
          –
          <input
            name="ub_freq_max"
            type="number"
            min={1}
            max={60}
            className={`${INPUT} w-20`}
            value={s.freq_max_mhz}
            onChange={(e) => set({ freq_max_mhz: mhzValue(e.target.value, s.freq_max_mhz) })}
          />
          MHz
        </div>
      )}
      <label className="flex items-start gap-2 text-sm">
        <input name="ub_tx_inhibit" type="checkbox" checked={s.tx_inhibit} onChange={(e) => set({ tx_inhibit: e.target.checked })} />
        <span>
          {t("mot.txInhibit")}
          <span className="block text-xs text-muted-foreground">{t("mot.txInhibitHint")}</span>
        </span>
      </label>
      <div className="flex items-center gap-3">
        <button type="button" className={BUTTON} disabled={test.busy || !canTest(s)} onClick={() => void runTest()}>
          {test.busy ? t("mot.testing") : t("mot.test")}
        </button>
        <Note text={test.ok} />
        <ErrorLine text={test.err} />
      </div>
    </div>
  );
}
