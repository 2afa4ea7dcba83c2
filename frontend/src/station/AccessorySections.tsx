// The Preferences sections of the antenna switch, the tuner and the rotator.
import { useState } from "react";

import { call, errorText } from "../bridge";
import { useT } from "../core/i18n/LanguageProvider";
import { useDraft, useSettings } from "../core/settings/context";
import { useSerialPorts } from "../core/settings/serialPorts";
import { BUTTON, ErrorLine, INPUT, Labelled, Note, SecretField } from "../core/settings/ui";
import type { LinkSettings } from "./antenna";
import { BAUD_CHOICES, defaultPort, ROTATOR_TYPES, type RotatorSettings } from "./rotator";

function LinkSection(props: { part: "antgenius" | "tunergenius"; enable: string; password: string; note: string }) {
  const t = useT();
  const { loadErrors } = useSettings();
  const [s, setS] = useDraft<LinkSettings>(props.part);
  if (!s) return <ErrorLine text={loadErrors.get(props.part) ?? ""} />;
  return (
    <div className="grid max-w-xl grid-cols-[max-content_1fr] items-center gap-x-3 gap-y-2" data-section-form={props.part}>
      <label className="col-span-2 flex items-center gap-2 text-sm">
        <input type="checkbox" name="enabled" checked={s.enabled} onChange={(e) => setS({ ...s, enabled: e.target.checked })} />
        {t(props.enable)}
      </label>
      <Labelled label={t("ag.host")}>
        <input name="host" className={INPUT} value={s.host} onChange={(e) => setS({ ...s, host: e.target.value })} />
      </Labelled>
      <span />
      <span className="text-xs text-muted-foreground">{t(props.note)}</span>
      <Labelled label={t(props.password)}>
        <SecretField
          name="password"
          value={s.password}
          stored={s.password_set === true}
          clearing={s.password_clear === true}
          onChange={(v) => setS({ ...s, password: v, password_clear: false })}
          onClear={() => setS({ ...s, password: "", password_clear: true })}
        />
      </Labelled>
    </div>
  );
}

export function AntGeniusSection() {
  return <LinkSection part="antgenius" enable="ag.enable" password="ag.password" note="ag.portNote" />;
}

export function TunerGeniusSection() {
  return <LinkSection part="tunergenius" enable="tg.enable" password="tg.code" note="tg.portNote" />;
}

export function RotatorSection() {
  const t = useT();
  const { loadErrors } = useSettings();
  const [s, setS] = useDraft<RotatorSettings>("rotator");
  const { ports, refresh: listPorts } = useSerialPorts();
  const [result, setResult] = useState<{ ok: boolean; text: string } | null>(null);


  if (!s) return <ErrorLine text={loadErrors.get("rotator") ?? ""} />;
  const set = (patch: Partial<RotatorSettings>) => setS({ ...s, ...patch });
  const act = async (op: string, ...args: unknown[]) => {
    setResult(null);
    try {
      await call(op, ...args);
      setResult({ ok: true, text: op === "TestRotator" ? t("rot.testOk") : "" });
    } catch (err) {
      setResult({ ok: false, text: errorText(err) });
    }
  };
  const serial = s.type === "arco" && s.transport === "serial";
  return (
    <div className="grid max-w-xl grid-cols-[max-content_1fr] items-center gap-x-3 gap-y-2" data-section-form="rotator">
      <label className="col-span-2 flex items-center gap-2 text-sm">
        <input type="checkbox" name="enabled" checked={s.enabled} onChange={(e) => set({ enabled: e.target.checked })} />
        {t("rot.enable")}
      </label>
      <Labelled label={t("rot.type")}>
        <select name="type" className={INPUT} value={s.type} onChange={(e) => set({ type: e.target.value, port: defaultPort(e.target.value) })}>
          {ROTATOR_TYPES.map((type) => (
            <option key={type} value={type}>
              {t(`rot.type.${type}`)}
            </option>
          ))}
        </select>
      </Labelled>
      {s.type === "rotgenius" && (
        <Labelled label={t("rot.number")}>
          <select name="rotator_num" className={INPUT} value={s.rotator_num === 2 ? 2 : 1} onChange={(e) => set({ rotator_num: Number(e.target.value) })}>
            <option value={1}>1</option>
            <option value={2}>2</option>
          </select>
        </Labelled>
      )}
      {s.type === "arco" && (
        <Labelled label={t("rot.connection")}>
          <select name="transport" className={INPUT} value={s.transport === "serial" ? "serial" : "tcp"} onChange={(e) => set({ transport: e.target.value })}>
            <option value="tcp">{t("rot.tcp")}</option>
            <option value="serial">{t("rot.serial")}</option>
          </select>
        </Labelled>
      )}
      {serial ? (
        <>
          <Labelled label={t("rot.comPort")}>
            <span className="flex gap-2">
              <select name="com_port" className={`${INPUT} flex-1`} value={s.com_port} onChange={(e) => set({ com_port: e.target.value })}>
                <option value="">{t("rot.noPort")}</option>
                {[...new Set([s.com_port, ...ports].filter(Boolean))].map((p) => (
                  <option key={p} value={p}>
                    {p}
                  </option>
                ))}
              </select>
              <button type="button" className={BUTTON} onClick={() => void listPorts()}>
                {t("rot.refresh")}
              </button>
            </span>
          </Labelled>
          <Labelled label={t("rot.baud")}>
            <select name="baud" className={INPUT} value={s.baud} onChange={(e) => set({ baud: Number(e.target.value) })}>
              {[...new Set([...BAUD_CHOICES, s.baud])].map((b) => (
                <option key={b} value={b}>
                  {b}
                </option>
              ))}
            </select>
          </Labelled>
        </>
      ) : (
        <>
          <Labelled label={t("rot.host")}>
            <input name="host" className={INPUT} value={s.host} onChange={(e) => set({ host: e.target.value })} />
          </Labelled>
          <Labelled label={s.type === "pst" ? t("rot.udpPort") : t("rot.tcpPort")}>
            <input
              name="port"
              type="number"
              min={1}
              max={65535}
              className={INPUT}
              value={s.port}
              onChange={(e) => set({ port: Math.trunc(Number(e.target.value)) || 0 })}
            />
          </Labelled>
        </>
      )}
      {s.type === "pst" && (
        <label className="col-span-2 flex items-center gap-2 text-sm">
          <input type="checkbox" name="has_elevation" checked={s.has_elevation} onChange={(e) => set({ has_elevation: e.target.checked })} />
          {t("rot.elevation")}
        </label>
      )}
      <div className="col-span-2 flex gap-2">
        <button type="button" className={BUTTON} onClick={() => void act("TestRotator", s)} data-rotator-test>
          {t("rot.test")}
        </button>
        <button type="button" className={BUTTON} disabled={!s.enabled} onClick={() => void act("RotatorStop")}>
          {t("rot.stop")}
        </button>
        {s.type !== "rotgenius" && (
          <button type="button" className={BUTTON} disabled={!s.enabled} onClick={() => void act("RotatorPark")}>
            {t("rot.park")}
          </button>
        )}
      </div>
      <div className="col-span-2">
        {result && (result.ok ? <Note text={result.text} /> : <ErrorLine text={result.text} />)}
      </div>
    </div>
  );
}
