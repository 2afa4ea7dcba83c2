import { useEffect, useRef, useState } from "react";

import { call } from "../../bridge";
import { useT } from "../../core/i18n/LanguageProvider";
import { Button, Choice, Group, Meter, Slider, Toggle } from "./controls";
import {
  bandOf,
  clampRIT,
  freqText,
  ICOM_BAND_BUTTONS,
  icomAttSteps,
  icomModeActive,
  icomS,
  icomSWR,
  isPhone,
  rstFromS,
  rxFreq,
  sText,
} from "./display";
import type { RigState } from "./rig";
import { ScopeView } from "./ScopeView";

/** `IcomTXState` of the core (members absent when empty). */
export interface IcomState {
  available: boolean;
  model?: string;
  mode?: string;
  transmitting: boolean;
  split: boolean;
  s_meter: number;
  power_meter: number;
  swr_meter: number;
  rit_hz: number;
  rit_on: boolean;
  xit_on: boolean;
  break_in: number;
  rf_power: number;
  mic_gain: number;
  af_gain: number;
  rf_gain: number;
  nb: boolean;
  nb_level: number;
  nr: boolean;
  nr_level: number;
  anf: boolean;
  apf: boolean;
  agc?: string;
  preamp: number;
  att: number;
  filter: number;
  antenna: number;
  pbt_inner: number;
  pbt_outer: number;
  manual_notch: boolean;
  notch_pos: number;
  squelch: number;
  comp: boolean;
  comp_level: number;
  monitor: boolean;
  mon_level: number;
  vox: boolean;
  vox_gain: number;
  anti_vox: number;
}

const POLL_MS = 500;
const TUNE_HOLD_MS = 4000;
const HOLD_MS = 1500;
const MODES = ["SSB", "CW", "RTTY", "PSK", "AM", "FM"] as const;

// A change goes to the radio; its error is dropped, the next read shows the truth.
const send = (op: string, ...args: unknown[]) => void call(op, ...args).catch(() => {});

/** The Icom console: the radio's front panel on the page. */
export function IcomConsole({ onRst }: { onRst?: (rst: string) => void }) {
  const t = useT();
  const [icom, setIcom] = useState<IcomState | null>(null);
  const [rig, setRig] = useState<RigState>({ enabled: false, connected: false });
  const [network, setNetwork] = useState(false);
  const [mox, setMox] = useState(false);
  const [tuning, setTuning] = useState(false);
  const live = useRef<{ icom: IcomState | null }>({ icom: null });
  live.current.icom = icom;
  // A control just changed outweighs the reads for a moment: a read answered
  // before the radio took the change would otherwise set it back (a switch
  // would flicker off, and a RIT press would start from the old value).
  const pending = useRef(new Map<keyof IcomState, { v: unknown; until: number }>());
  const hold = (k: keyof IcomState, v: unknown) => pending.current.set(k, { v, until: Date.now() + HOLD_MS });

  useEffect(() => {
    let stopped = false;
    const read = async () => {
      const [i, r] = await Promise.allSettled([call("GetIcomState"), call("GetCATState")]);
      if (stopped) return;
      if (i.status === "fulfilled" && i.value) {
        let got = i.value as IcomState;
        const now = Date.now();
        for (const [k, p] of pending.current) {
          if (now >= p.until || got[k] === p.v) pending.current.delete(k);
          else got = { ...got, [k]: p.v };
        }
        setIcom(got);
      }
      if (r.status === "fulfilled" && r.value) setRig(r.value as RigState);
    };
    call("GetCATSettings").then((s) => !stopped && setNetwork(s?.backend === "icom-net"), () => {});
    void call("IcomRefresh")
      .catch(() => {})
      .then(read);
    const timer = setInterval(() => void read(), POLL_MS);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  }, []);

  // Ctrl+←/→ shift the RIT anywhere while it is on.
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      const s = live.current.icom;
      if (!e.ctrlKey || !s?.available || !s.rit_on) return;
      if (e.key !== "ArrowLeft" && e.key !== "ArrowRight") return;
      e.preventDefault();
      changeRIT(s.rit_hz + (e.key === "ArrowLeft" ? -10 : 10));
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  });

  if (!icom?.available) {
    return (
      <p className="p-4 text-sm text-muted-foreground" data-icom-console="off">
        {t("icom.notConnected")}
      </p>
    );
  }

  const change = <K extends keyof IcomState>(k: K, v: IcomState[K], op: string, arg: unknown = v) => {
    hold(k, v);
    setIcom((s) => (s ? { ...s, [k]: v } : s));
    send(op, arg);
  };
  function changeRIT(hz: number) {
    const v = clampRIT(hz);
    // Key repeats come faster than renders: the next press starts from this value.
    if (live.current.icom) live.current.icom = { ...live.current.icom, rit_hz: v };
    hold("rit_hz", v);
    setIcom((s) => (s ? { ...s, rit_hz: v } : s));
    send("IcomSetRIT", v);
  }
  const tune = async () => {
    setTuning(true);
    await call("IcomTune").catch(() => {});
    setTimeout(() => setTuning(false), TUNE_HOLD_MS);
  };

  const main = rxFreq(rig);
  const mode = rig.mode || icom.mode || "";
  const band = bandOf(main);
  const s = icomS(icom.s_meter);
  const phone = isPhone(mode);
  const pbt = (v: number) => `${v - 50 > 0 ? "+" : ""}${v - 50}`;

  return (
    <div className="flex flex-col gap-2 overflow-auto p-2 text-sm" data-icom-console="on">
      <header className="flex items-center gap-2">
        <span className={`rounded px-1 text-xs ${icom.transmitting ? "bg-danger text-white" : "bg-success text-white"}`} data-txrx>
          {icom.transmitting ? "TX" : "RX"}
        </span>
        <span className="font-medium" data-model>
          {icom.model || "Icom"}
        </span>
        <span>{mode}</span>
        {rig.split && <span className="rounded border px-1 text-xs">{t("icom.split")}</span>}
        {network && (
          <>
            <Button name="power-on" title={t("icom.powerOn")} onClick={() => send("IcomSetPower", true)}>
              ON
            </Button>
            <Button name="power-off" title={t("icom.powerOff")} onClick={() => send("IcomSetPower", false)}>
              OFF
            </Button>
          </>
        )}
      </header>
      <div className="flex items-end gap-4">
        <div>
          <div className="font-mono text-3xl" data-main-freq>
            {freqText(main)}
          </div>
          <div className="flex gap-2 text-xs text-muted-foreground">
            <span data-band>{main > 0 ? band || "–" : "–"}</span>
            {icom.rit_on && <span>RIT {icom.rit_hz > 0 ? "+" : ""}{icom.rit_hz}</span>}
            {icom.xit_on && <span>ΔTX</span>}
          </div>
        </div>
        <div className={`font-mono text-lg ${rig.split ? "" : "opacity-40"}`} data-sub-freq>
          {rig.split ? freqText(rig.freq_hz) : ""}
        </div>
      </div>
      <div className="flex gap-1">
        {MODES.map((m) => (
          <Button key={m} name={`mode-${m}`} active={icomModeActive(m, mode)} onClick={() => send("SetCATMode", m)}>
            {m}
          </Button>
        ))}
      </div>
      <div className="flex flex-col gap-1">
        <Meter name="s" label="S" value={icom.s_meter} text={sText(s)} title={t("icom.rstHint")} onClick={() => onRst?.(rstFromS(s, mode))} />
        <Meter name="po" label="Po" value={icom.power_meter} text={`${icom.power_meter} W`} />
        <Meter name="swr" label="SWR" value={icom.swr_meter} text={icomSWR(icom.swr_meter)} />
      </div>
      <ScopeView displayedHz={main} />
      <Group title={t("icom.bands")}>
        <div className="flex flex-wrap gap-1">
          {ICOM_BAND_BUTTONS.map(([b, mhz]) => (
            <Button
              key={b}
              name={`band-${b}`}
              active={band === b}
              title={band === b ? t("icom.onBand").replace("{b}", b) : undefined}
              onClick={() => send("SetCATFrequency", Math.round(mhz * 1e6))}
            >
              {b}
            </Button>
          ))}
          <Choice
            name="antenna"
            options={[
              [1, "ANT1"],
              [2, "ANT2"],
            ]}
            value={icom.antenna}
            onChange={(v) => change("antenna", v, "IcomSetAntenna")}
          />
        </div>
      </Group>
      <Group title="RIT / ΔTX">
        {(["rit_on", "xit_on"] as const).map((k) => (
          <div key={k} className="flex items-center gap-1" onWheel={(e) => changeRIT(icom.rit_hz + (e.deltaY < 0 ? 10 : -10))}>
            <Toggle name={k} label={k === "rit_on" ? "RIT" : "ΔTX"} on={icom[k]} onChange={(on) => change(k, on, k === "rit_on" ? "IcomSetRITOn" : "IcomSetXITOn")} />
            <Button name={`${k}-minus`} onClick={() => changeRIT(icom.rit_hz - 10)}>
              −
            </Button>
            <span className="w-16 text-center font-mono" data-rit>
              {icom.rit_hz}
            </span>
            <Button name={`${k}-plus`} onClick={() => changeRIT(icom.rit_hz + 10)}>
              +
            </Button>
            <Button name={`${k}-zero`} onClick={() => changeRIT(0)}>
              0
            </Button>
          </div>
        ))}
        <p className="text-xs text-muted-foreground">{t("icom.ritHint")}</p>
      </Group>
      <Group title={t("icom.transmit")}>
        <Slider name="rf_power" label={t("icom.power")} value={icom.rf_power} onChange={(v) => change("rf_power", v, "IcomSetRFPower")} />
        {phone && <Slider name="mic_gain" label={t("icom.mic")} value={icom.mic_gain} onChange={(v) => change("mic_gain", v, "IcomSetMicGain")} />}
        <div className="flex gap-1">
          <Toggle
            name="mox"
            label={icom.transmitting ? t("icom.txOn") : "MOX"}
            on={mox}
            onChange={(on) => {
              setMox(on);
              send("IcomSetPTT", on);
            }}
          />
          <Toggle name="split" label="SPLIT" on={icom.split} onChange={() => change("split", !icom.split, "IcomSetSplit")} />
          <Button name="tune" active={tuning} disabled={tuning} onClick={() => void tune()}>
            TUNE
          </Button>
        </div>
        <div className="flex items-center gap-1">
          <Toggle name="monitor" label="MON" on={icom.monitor} onChange={(on) => change("monitor", on, "IcomSetMonitor")} />
          <Slider name="mon_level" label={t("icom.level")} value={icom.mon_level} onChange={(v) => change("mon_level", v, "IcomSetMonLevel")} />
        </div>
        {phone && (
          <>
            <div className="flex items-center gap-1">
              <Toggle name="comp" label="COMP" on={icom.comp} onChange={(on) => change("comp", on, "IcomSetComp")} />
              <Slider name="comp_level" label={t("icom.level")} value={icom.comp_level} onChange={(v) => change("comp_level", v, "IcomSetCompLevel")} />
            </div>
            <div className="flex items-center gap-1">
              <Toggle name="vox" label="VOX" on={icom.vox} onChange={(on) => change("vox", on, "IcomSetVOX")} />
              <Slider name="vox_gain" label={t("icom.gain")} value={icom.vox_gain} onChange={(v) => change("vox_gain", v, "IcomSetVOXGain")} />
            </div>
            <Slider name="anti_vox" label={t("icom.antiVox")} value={icom.anti_vox} disabled={!icom.vox} onChange={(v) => change("anti_vox", v, "IcomSetAntiVOX")} />
          </>
        )}
      </Group>
      <Group title={t("icom.receive")}>
        <Slider name="af_gain" label="AF" value={icom.af_gain} onChange={(v) => change("af_gain", v, "IcomSetAFGain")} />
        <Slider name="rf_gain" label="RF" value={icom.rf_gain} onChange={(v) => change("rf_gain", v, "IcomSetRFGain")} />
        <Slider name="squelch" label={t("icom.squelch")} value={icom.squelch} onChange={(v) => change("squelch", v, "IcomSetSquelch")} />
        <div className="flex flex-wrap gap-2">
          <Choice name="agc" options={[["FAST", "FAST"], ["MID", "MID"], ["SLOW", "SLOW"]] as const} value={icom.agc ?? ""} onChange={(v) => change("agc", v, "IcomSetAGC")} />
          <Choice name="preamp" options={[[0, "OFF"], [1, "P1"], [2, "P2"]] as const} value={icom.preamp} onChange={(v) => change("preamp", v, "IcomSetPreamp")} />
          <Choice
            name="att"
            options={icomAttSteps(rig.rig || icom.model).map((db) => [db, db === 0 ? "OFF" : `${db}dB`] as [number, string])}
            value={icom.att}
            onChange={(v) => change("att", v, "IcomSetAtt")}
          />
          <Choice name="filter" options={[[1, "FIL1"], [2, "FIL2"], [3, "FIL3"]] as const} value={icom.filter} onChange={(v) => change("filter", v, "IcomSetFilter")} />
        </div>
      </Group>
      <Group title={t("icom.passband")}>
        <Slider name="pbt_inner" label="PBT-IN" value={icom.pbt_inner} shown={pbt} onChange={(v) => change("pbt_inner", v, "IcomSetPBTInner")} />
        <Slider name="pbt_outer" label="PBT-OUT" value={icom.pbt_outer} shown={pbt} onChange={(v) => change("pbt_outer", v, "IcomSetPBTOuter")} />
        <Button
          name="center-pbt"
          onClick={() => {
            change("pbt_inner", 50, "IcomSetPBTInner");
            change("pbt_outer", 50, "IcomSetPBTOuter");
          }}
        >
          {t("icom.centerPbt")}
        </Button>
        <div className="flex items-center gap-1">
          <Toggle name="manual_notch" label="MN" on={icom.manual_notch} onChange={(on) => change("manual_notch", on, "IcomSetManualNotch")} />
          <Slider name="notch_pos" label="POS" value={icom.notch_pos} disabled={!icom.manual_notch} onChange={(v) => change("notch_pos", v, "IcomSetNotchPos")} />
        </div>
        <p className="text-xs text-muted-foreground">{t("icom.mnHint")}</p>
      </Group>
      <Group title={t("icom.noise")}>
        <div className="flex items-center gap-1">
          <Toggle name="nb" label="NB" on={icom.nb} onChange={(on) => change("nb", on, "IcomSetNB")} />
          <Slider name="nb_level" label={t("icom.level")} value={icom.nb_level} disabled={!icom.nb} onChange={(v) => change("nb_level", v, "IcomSetNBLevel")} />
        </div>
        <div className="flex items-center gap-1">
          <Toggle name="nr" label="NR" on={icom.nr} onChange={(on) => change("nr", on, "IcomSetNR")} />
          <Slider name="nr_level" label={t("icom.level")} value={icom.nr_level} disabled={!icom.nr} onChange={(v) => change("nr_level", v, "IcomSetNRLevel")} />
        </div>
        <div className="flex gap-1">
          <Toggle name="anf" label="ANF" title={t("icom.anf")} on={icom.anf} onChange={(on) => change("anf", on, "IcomSetANF")} />
          {(mode === "CW" || mode === "CWR") && <Toggle name="apf" label="APF" title={t("icom.apf")} on={icom.apf} onChange={(on) => change("apf", on, "IcomSetAPF")} />}
        </div>
      </Group>
    </div>
  );
}
