import { useEffect, useRef, useState } from "react";

import { call, errorText } from "../../bridge";
import { useT } from "../../core/i18n/LanguageProvider";
import { Button, Choice, Group, Meter, Slider, Toggle } from "./controls";
import { bandOf, freqText, HOLD_MS, shownState, rstFromS, sText, YAESU_MODES, yaesuModeActive, yaesuModeLabel, yaesuModeToSend, yaesuS, yaesuSWR } from "./display";
import type { RigState } from "./rig";

/** `YaesuTXState` of the core (members absent when empty). */
export interface YaesuState {
  available: boolean;
  model?: string;
  mode?: string;
  raw_mode?: string;
  transmitting: boolean;
  split: boolean;
  split_tx_hz: number;
  s_meter: number;
  power_meter: number;
  swr_meter: number;
  rf_power: number;
  mic_gain: number;
  af_gain: number;
  rf_gain: number;
  squelch: number;
  agc?: string;
  preamp: number;
  att: number;
  nb: boolean;
  nr: boolean;
  nr_level: number;
  narrow: boolean;
  swr: number;
  power_w: number;
  vox: boolean;
  key_speed: number;
  break_in: boolean;
}

const POLL_MS = 400;
const BANDS = ["160", "80", "40", "30", "20", "17", "15", "12", "10", "6"] as const;


/** The Yaesu console: the radio's front panel on the page. */
export function YaesuConsole({ onRst, onKeySpeed }: { onRst?: (rst: string) => void; onKeySpeed?: (wpm: number) => void }) {
  const t = useT();
  const [polled, setPolled] = useState<YaesuState | null>(null);
  const [rig, setRig] = useState<RigState>({ enabled: false, connected: false });
  const [err, setErr] = useState("");
  const [, redraw] = useState(0);
  const changes = useRef<{ values: Partial<YaesuState>; at: number }>({ values: {}, at: 0 });

  useEffect(() => {
    let stopped = false;
    const read = async () => {
      try {
        const [y, r] = await Promise.all([call("GetYaesuState"), call("GetCATState")]);
        if (stopped) return;
        setPolled(y as YaesuState);
        setRig(r as RigState);
        setErr("");
      } catch (e) {
        if (!stopped) setErr(errorText(e));
      }
      // The hold ends by time: a poll also drops changes that are past it.
      if (Date.now() - changes.current.at >= HOLD_MS) changes.current.values = {};
    };
    void read();
    const timer = setInterval(() => void read(), POLL_MS);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  }, []);

  if (!polled?.available) {
    return (
      <div className="p-4 text-sm" data-yaesu-console="off">
        <p className="text-muted-foreground">{t("yaesu.notConnected")}</p>
        {(err || rig.error) && (
          <p role="alert" className="text-xs text-danger select-text">
            {err || rig.error}
          </p>
        )}
      </div>
    );
  }

  const y = shownState(polled, changes.current.values, changes.current.at, Date.now());
  const change = <K extends keyof YaesuState>(k: K, v: YaesuState[K], op: string, arg: unknown = v) => {
    changes.current = { values: { ...changes.current.values, [k]: v }, at: Date.now() };
    redraw((n) => n + 1);
    call(op, arg).catch((e) => setErr(errorText(e)));
  };
  const act = (op: string, ...args: unknown[]) => void call(op, ...args).catch((e) => setErr(errorText(e)));

  const rx = rig.split && (rig.freq_rx_hz ?? 0) > 0 ? (rig.freq_rx_hz as number) : (rig.freq_hz ?? 0);
  const tx = rig.freq_hz ?? 0;
  const raw = y.raw_mode ?? "";
  const cw = raw.startsWith("CW");
  const band = bandOf(rx);
  const s = yaesuS(y.s_meter);
  const mode = rig.mode || y.mode || raw;

  return (
    <div className="flex flex-col gap-2 overflow-auto p-2 text-sm" data-yaesu-console="on">
      <header className="flex flex-wrap items-center gap-2">
        <span className="font-medium" data-model>
          {y.model || "Yaesu"}
        </span>
        <span className="font-mono text-2xl" data-main-freq>
          {freqText(rx)}
        </span>
        {y.split && tx > 0 && (
          <span className="font-mono text-xs" data-tx-freq>
            TX {freqText(tx)} ({((tx - rx) / 1000).toFixed(1)} kHz)
          </span>
        )}
        {y.transmitting && <span className="rounded bg-danger px-1 text-xs text-white">TX</span>}
        <Toggle name="split" label="SPLIT" on={y.split} onChange={(on) => change("split", on, "SetYaesuSplit")} />
        <Button name="split-1k" onClick={() => act("SetYaesuSplitOffset", 1000)}>
          +1k
        </Button>
        <Button name="split-5k" onClick={() => act("SetYaesuSplitOffset", 5000)}>
          +5k
        </Button>
        <Button name="tune" onClick={() => act("TuneYaesuATU")}>
          TUNE
        </Button>
      </header>
      <div className="flex flex-col gap-1">
        <Meter name="s" label="S-METER" value={y.s_meter} text={sText(s)} onClick={() => onRst?.(rstFromS(s, mode))} />
        <Meter name="pwr" label="PWR" value={(100 * y.power_w) / Math.max(100, y.rf_power)} text={y.transmitting ? `${y.power_w} W` : "–"} />
        <Meter name="swr" label="SWR" value={y.swr_meter} text={y.transmitting ? yaesuSWR(y.swr) : "–"} />
      </div>
      <div className="flex flex-wrap gap-1">
        {BANDS.map((b) => (
          <Button key={b} name={`band-${b}`} active={band === b} onClick={() => act("SetYaesuBand", `${b}m`)}>
            {b}m
          </Button>
        ))}
      </div>
      <div className="flex flex-wrap gap-1">
        {YAESU_MODES.map(([m]) => (
          <Button
            key={m}
            name={`mode-${m}`}
            active={yaesuModeActive(m, raw)}
            onClick={() => {
              const next = yaesuModeToSend(m, raw, rx);
              change("raw_mode", next, "SetYaesuModeRaw");
            }}
          >
            {yaesuModeLabel(m, raw, rx)}
          </Button>
        ))}
      </div>
      <Group title="RX">
        <Slider name="af_gain" label="AF" value={y.af_gain} onChange={(v) => change("af_gain", v, "SetYaesuAFGain")} />
        <Slider name="rf_gain" label="RF" value={y.rf_gain} onChange={(v) => change("rf_gain", v, "SetYaesuRFGain")} />
        <Slider name="squelch" label="SQL" value={y.squelch} onChange={(v) => change("squelch", v, "SetYaesuSquelch")} />
        <div className="flex flex-wrap gap-2">
          <Choice name="agc" options={[["FAST", "FAST"], ["MID", "MID"], ["SLOW", "SLOW"], ["AUTO", "AUTO"]] as const} value={y.agc || "AUTO"} onChange={(v) => change("agc", v, "SetYaesuAGC")} />
          <Choice name="preamp" options={[[0, "IPO"], [1, "AMP1"], [2, "AMP2"]] as const} value={y.preamp} onChange={(v) => change("preamp", v, "SetYaesuPreamp")} />
          <Choice name="att" options={[[0, "OFF"], [6, "6dB"], [12, "12dB"], [18, "18dB"]] as const} value={y.att} onChange={(v) => change("att", v, "SetYaesuAtt")} />
        </div>
      </Group>
      <Group title="NB / DNR">
        <div className="flex gap-1">
          <Toggle name="nb" label="NB" on={y.nb} onChange={(on) => change("nb", on, "SetYaesuNB")} />
          <Toggle name="nr" label="DNR" on={y.nr} onChange={(on) => change("nr", on, "SetYaesuNR")} />
          <Toggle name="narrow" label="NAR" on={y.narrow} onChange={(on) => change("narrow", on, "SetYaesuNarrow")} />
        </div>
        <Slider name="nr_level" label={t("yaesu.dnrLevel")} min={1} max={15} value={y.nr_level} disabled={!y.nr} onChange={(v) => change("nr_level", v, "SetYaesuNRLevel")} />
      </Group>
      <Group title="TX">
        <Slider name="rf_power" label="PWR" min={5} max={100} value={y.rf_power} onChange={(v) => change("rf_power", v, "SetYaesuPower")} />
        {!cw && (
          <>
            <Slider name="mic_gain" label="MIC" value={y.mic_gain} onChange={(v) => change("mic_gain", v, "SetYaesuMicGain")} />
            <Toggle name="vox" label="VOX" on={y.vox} onChange={(on) => change("vox", on, "SetYaesuVOX")} />
          </>
        )}
        <Button name="refresh" onClick={() => act("RefreshYaesuPanel")}>
          {t("yaesu.refresh")}
        </Button>
      </Group>
      {cw && (
        <Group title="CW">
          <Slider
            name="key_speed"
            label={t("yaesu.speed")}
            min={4}
            max={60}
            value={y.key_speed}
            onChange={(v) => {
              change("key_speed", v, "SetYaesuKeySpeed");
              onKeySpeed?.(v);
            }}
          />
          <div className="flex gap-1">
            <Toggle name="break_in" label="BK-IN" on={y.break_in} onChange={(on) => change("break_in", on, "SetYaesuBreakIn")} />
            <Button name="zero-in" onClick={() => act("YaesuZeroIn")}>
              ZIN
            </Button>
          </div>
        </Group>
      )}
      {err && (
        <p role="alert" className="text-xs text-danger select-text">
          {err}
        </p>
      )}
    </div>
  );
}
