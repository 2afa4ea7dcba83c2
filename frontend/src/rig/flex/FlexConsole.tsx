import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type WheelEvent } from "react";

import { call, on } from "../../bridge";
import { useT } from "../../core/i18n/LanguageProvider";
import { useStore } from "../../logbook/qso/store";
import { localGet, localSet } from "../../core/prefs/storage";
import { Button, Choice, Slider, Toggle } from "../cat/controls";
import { ritKeyDelta } from "../../core/shell/keys";
import {
  arrowOffsetDelta,
  atuText,
  barPercent,
  CW_WIDTHS,
  cwWidthLit,
  meterBars,
  mhz3,
  offsetStep,
  offsetText,
  paTempMeter,
  paTempTone,
  reportOf,
  splitText,
  SSB_WIDTHS,
  ssbWidthLit,
  supplyMeter,
  widthLabel,
  type FlexSlice,
} from "./display";
import { activeSliceIndex, DSP_OPEN_KEY, FlexConsoleModel, TXRX_CARD, type FlexTXState } from "./model";
import { Bar, Card, toneText, ToggleLevel, useCardOpen } from "./parts";
import { AmpCard, TunerCard } from "./StationCards";
import { StationModel } from "./station";

const INPUT = "w-20 rounded border border-border bg-background px-1 text-xs disabled:opacity-40";
const PROC_LEVELS: readonly [number, string][] = [
  [0, "NOR"],
  [1, "DX"],
  [2, "DX+"],
];
const AGC_MODES: readonly [string, string][] = [
  ["off", "OFF"],
  ["slow", "SLOW"],
  ["med", "MED"],
  ["fast", "FAST"],
];

export interface FlexConsoleProps {
  /** A report from the S-meter for the entry strip's RST sent. */
  onRst?: (rst: string) => void;
  /** The radio's CW speed, for the host's keyer. */
  onCWSpeed?: (wpm: number) => void;
}

/** The FlexRadio console: the radio's console state, its controls, and the station's amplifier and tuner. */
export function FlexConsole({ onRst, onCWSpeed }: FlexConsoleProps) {
  const t = useT();
  // The host's callback may change between renders; the model keeps one for its life.
  const hostSpeed = useRef(onCWSpeed);
  hostSpeed.current = onCWSpeed;
  const model = useMemo(() => new FlexConsoleModel(call, on, { onCWSpeed: (w) => hostSpeed.current?.(w) }), []);
  const station = useMemo(() => new StationModel(call), []);
  const { state: s, peaks } = useStore(model.view);
  const [txrxOpen, setTxrxOpen] = useCardOpen(TXRX_CARD);
  const metersTitle = t("flex.meters");
  const [metersOpen, setMetersOpen] = useCardOpen(metersTitle);

  useEffect(() => {
    model.start();
    station.start();
    return () => {
      model.stop();
      station.stop();
    };
  }, [model, station]);

  // Ctrl+←/→ anywhere move the RIT while it is on; a focused offset row keeps its keys.
  useEffect(() => {
    const key = (e: globalThis.KeyboardEvent) => {
      const inRow = document.activeElement?.closest("[data-offset-row]") != null;
      const delta = ritKeyDelta(e, inRow);
      if (delta === 0 || !model.state.available || !model.state.rit) return;
      e.preventDefault();
      model.stepOffset("rit", delta);
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [model]);

  const off = !s.available;
  const rxOff = off || !s.rx_avail;
  const active = activeSliceIndex(s);
  const cw = s.mode.includes("CW");
  const supply = s.available ? supplyMeter(s.meters) : undefined;
  const paTemp = s.available ? paTempMeter(s.meters) : undefined;
  const bars = s.available ? meterBars(s.meters, s.mode, active) : [];
  const atu = atuText(s.atu_status);

  return (
    <div className="flex flex-col gap-2 overflow-auto p-2 text-sm" data-flex-console={s.available ? "on" : "off"}>
      <header className="flex items-center gap-2">
        <div className="flex-1">
          <div className="font-medium" data-model>
            {s.model || "FlexRadio"}
          </div>
          <div className="text-xs text-muted-foreground">{t("flex.subtitle")}</div>
        </div>
        {supply && <span className="font-mono text-xs" data-supply>{`${supply.value.toFixed(1)} V`}</span>}
        {paTemp && (
          <span className={`font-mono text-xs ${toneText(paTempTone(paTemp.value))}`} data-pa-temp>
            {`${Math.round(paTemp.value)} °C`}
          </span>
        )}
        <span className={`rounded px-1 text-xs text-white ${s.transmitting ? "bg-danger" : s.available ? "bg-success" : "bg-muted-foreground"}`} data-badge>
          {s.transmitting ? "TX" : s.available ? "RX" : t("flex.offline")}
        </span>
      </header>

      {s.slices.length > 0 && <Slices slices={s.slices} model={model} disabled={off} title={t("flex.txTag")} />}

      <Card title={metersTitle} name="meters" open={metersOpen} onOpen={setMetersOpen}>
        {bars.length === 0 ? (
          <p className="text-xs text-muted-foreground" data-no-meters>
            {t("flex.noMeters")}
          </p>
        ) : (
          bars.map((b) => {
            const raw = peakOf(peaks, b.meterId, 0);
            return (
              <Bar
                key={b.key}
                name={b.key}
                label={b.label}
                percent={barPercent(b.value(raw), b.lo, b.hi)}
                text={b.text(raw)}
                tone={b.tone(raw)}
                title={b.key === "s" ? t("flex.rstHint") : undefined}
                onClick={b.key === "s" ? () => onRst?.(reportOf(raw, s.mode)) : undefined}
              />
            );
          })
        )}
      </Card>

      {off && (
        <p className="text-xs text-muted-foreground" data-waiting>
          {t("flex.waiting")}
        </p>
      )}

      <Card title={t("flex.transmit")} name="transmit" open={txrxOpen} onOpen={setTxrxOpen}>
        <Transmit s={s} model={model} off={off} cw={cw} atu={atu.key ? t(atu.key) : (atu.text ?? "")} atuTone={atu.tone} />
      </Card>
      <Card title={t("flex.receive")} name="receive" open={txrxOpen} onOpen={setTxrxOpen}>
        <Receive s={s} model={model} off={rxOff} cw={cw} />
      </Card>

      <AmpCard console={model} station={station} />
      <TunerCard station={station} />
    </div>
  );
}

const peakOf = (peaks: Record<number, number>, id: number, fallback: number) => peaks[id] ?? fallback;

function Slices({ slices, model, disabled, title }: { slices: FlexSlice[]; model: FlexConsoleModel; disabled: boolean; title: string }) {
  return (
    <div className="flex flex-wrap gap-1" data-slices>
      {slices.map((x) => (
        <div key={x.index} className={`flex items-center gap-1 rounded border px-1 text-xs ${x.active ? "border-primary bg-accent" : "border-border"}`} data-slice={x.letter}>
          <button type="button" disabled={disabled} aria-pressed={x.active} className="flex gap-1 font-mono disabled:opacity-40" onClick={() => model.setActiveSlice(x.index)}>
            <span className="font-medium">{x.letter}</span>
            <span>{mhz3(x.freq_hz)}</span>
            <span>{x.mode}</span>
            <span className="text-muted-foreground">{x.band}</span>
          </button>
          <button
            type="button"
            disabled={disabled}
            title={title}
            data-tx-tag={x.tx ? "on" : "off"}
            className={`rounded border px-1 ${x.tx ? "border-danger bg-danger text-white" : "border-border"}`}
            onClick={() => !x.tx && model.setTXSlice(x.index)}
          >
            TX
          </button>
        </div>
      ))}
    </div>
  );
}

function Transmit({ s, model, off, cw, atu, atuTone }: { s: FlexTXState; model: FlexConsoleModel; off: boolean; cw: boolean; atu: string; atuTone?: "ok" | "warn" | "bad" }) {
  const t = useT();
  const level = t("flex.level");
  const profiles = s.mic_profiles;
  return (
    <>
      <Slider name="rf_power" label={t("flex.rfPower")} value={s.rf_power} disabled={off} onChange={(v) => model.set("rf_power", v, "FlexSetPower")} />
      <Slider name="tune_power" label={t("flex.tunePower")} value={s.tune_power} disabled={off} onChange={(v) => model.set("tune_power", v, "FlexSetTunePower")} />
      <div className="flex flex-wrap items-center gap-1">
        <Toggle name="tune" label="TUNE" on={s.tune} disabled={off} onChange={(v) => model.set("tune", v, "FlexTune")} />
        <Toggle name="mox" label="MOX" on={s.transmitting} disabled={off} onChange={(v) => model.set("transmitting", v, "FlexMox")} />
        <Toggle name="split" label="SPLIT" on={s.split} disabled={off} onChange={(v) => model.set("split", v, "FlexSetSplit")} />
        {s.split && s.tx_freq_hz > 0 && (
          <span className="font-mono text-xs" data-split>
            {splitText(s.tx_freq_hz, s.rx_freq_hz)}
          </span>
        )}
      </div>
      <div className="flex flex-wrap items-center gap-1" data-atu>
        <span className="w-14 text-xs text-muted-foreground">ATU</span>
        <Button name="atu-tune" disabled={off} onClick={() => model.press("FlexATUStart")}>
          TUNE
        </Button>
        <Button name="atu-bypass" disabled={off} onClick={() => model.press("FlexATUBypass")}>
          BYPASS
        </Button>
        <Toggle name="atu-mem" label="MEM" on={s.atu_memories} disabled={off} onChange={(v) => model.set("atu_memories", v, "FlexSetATUMemories")} />
        <span className={`text-xs ${toneText(atuTone)}`} data-atu-status>
          {atu}
        </span>
      </div>
      {cw ? (
        <>
          <Slider name="cw_speed" label={t("flex.speed")} max={60} value={s.cw_speed} disabled={off} onChange={(v) => model.setCWSpeed(v)} />
          <Slider name="cw_pitch" label={t("flex.pitch")} max={1000} wheelStep={10} value={s.cw_pitch} disabled={off} onChange={(v) => model.set("cw_pitch", v, "FlexSetCWPitch")} />
          <Slider name="cw_delay" label={t("flex.delay")} max={1000} value={s.cw_break_in_delay} disabled={off} onChange={(v) => model.set("cw_break_in_delay", v, "FlexSetCWBreakInDelay")} />
          <ToggleLevel
            name="stone"
            label="STONE"
            levelLabel={level}
            on={s.cw_sidetone}
            level={s.cw_mon_level}
            disabled={off}
            onToggle={(v) => model.set("cw_sidetone", v, "FlexSetCWSidetone")}
            onLevel={(v) => model.set("cw_mon_level", v, "FlexSetSidetoneLevel")}
          />
        </>
      ) : (
        <>
          <div className="flex flex-wrap items-center gap-1">
            <Toggle name="proc" label="PROC" on={s.proc_enable} disabled={off} onChange={(v) => model.set("proc_enable", v, "FlexSetProcessor")} />
            <Choice name="proc_level" options={PROC_LEVELS} value={s.proc_level} disabled={off || !s.proc_enable} onChange={(v) => model.set("proc_level", v, "FlexSetProcessorLevel")} />
          </div>
          <ToggleLevel
            name="vox"
            label="VOX"
            levelLabel={level}
            on={s.vox_enable}
            level={s.vox_level}
            disabled={off}
            onToggle={(v) => model.set("vox_enable", v, "FlexSetVox")}
            onLevel={(v) => model.set("vox_level", v, "FlexSetVoxLevel")}
          />
          <Slider name="vox_delay" label={t("flex.voxDelay")} value={s.vox_delay} disabled={off || !s.vox_enable} onChange={(v) => model.set("vox_delay", v, "FlexSetVoxDelay")} />
          <ToggleLevel
            name="mon"
            label="MON"
            levelLabel={level}
            on={s.mon}
            level={s.mon_level}
            disabled={off}
            onToggle={(v) => model.set("mon", v, "FlexSetMon")}
            onLevel={(v) => model.set("mon_level", v, "FlexSetMonLevel")}
          />
          <Slider name="mic_level" label="MIC" value={s.mic_level} disabled={off} onChange={(v) => model.set("mic_level", v, "FlexSetMic")} />
          <TXFilter s={s} model={model} off={off} />
          {profiles.length > 0 && (
            <label className="flex items-center gap-2 text-xs">
              <span className="w-14 text-muted-foreground">{t("flex.micProfile")}</span>
              <select name="mic_profile" className={`${INPUT} w-auto`} disabled={off} value={s.mic_profile} onChange={(e) => e.target.value && model.setMicProfile(e.target.value)}>
                {!profiles.includes(s.mic_profile) && <option value="">—</option>}
                {profiles.map((p) => (
                  <option key={p} value={p}>
                    {p}
                  </option>
                ))}
              </select>
            </label>
          )}
        </>
      )}
      <OffsetRow which="rit" s={s} model={model} off={off} />
      <OffsetRow which="xit" s={s} model={model} off={off} />
    </>
  );
}

function TXFilter({ s, model, off }: { s: FlexTXState; model: FlexConsoleModel; off: boolean }) {
  const t = useT();
  const box = (edge: "tx_filter_low" | "tx_filter_high", label: string) => (
    <input
      type="number"
      name={edge}
      aria-label={label}
      min={0}
      step={50}
      className={INPUT}
      disabled={off}
      value={s[edge]}
      onChange={(e) => {
        const n = Number(e.target.value);
        if (e.target.value !== "" && Number.isFinite(n)) model.typeTXFilter(edge, Math.max(0, Math.round(n)));
      }}
      onBlur={() => model.commitTXFilter()}
      onKeyDown={(e) => e.key === "Enter" && model.commitTXFilter()}
    />
  );
  return (
    <div className="flex items-center gap-2 text-xs" data-tx-filter>
      <span className="w-14 text-muted-foreground">{t("flex.txFilter")}</span>
      {box("tx_filter_low", t("flex.txLow"))}
      {box("tx_filter_high", t("flex.txHigh"))}
    </div>
  );
}

function OffsetRow({ which, s, model, off }: { which: "rit" | "xit"; s: FlexTXState; model: FlexConsoleModel; off: boolean }) {
  const t = useT();
  const on = s[which];
  const hz = which === "rit" ? s.rit_freq : s.xit_freq;
  const label = which.toUpperCase();
  const wheel = (e: WheelEvent) => {
    if (off || !on) return;
    model.stepOffset(which, (e.deltaY < 0 ? 1 : -1) * offsetStep(e.ctrlKey || e.shiftKey));
  };
  const key = (e: KeyboardEvent) => {
    const delta = arrowOffsetDelta(e.key, e.ctrlKey || e.metaKey || e.shiftKey);
    if (delta === 0 || off) return;
    e.preventDefault();
    e.stopPropagation();
    model.stepOffset(which, delta);
  };
  return (
    <div className="flex items-center gap-1 rounded focus:outline focus:outline-1" tabIndex={0} data-offset-row={which} title={t("flex.offsetHint")} onWheel={wheel} onKeyDown={key}>
      <Toggle name={which} label={label} on={on} disabled={off} onChange={(v) => model.set(which, v, which === "rit" ? "FlexSetRIT" : "FlexSetXIT")} />
      <Button name={`${which}-minus`} disabled={off || !on} onClick={() => model.stepOffset(which, -10)}>
        −
      </Button>
      <span className="w-20 text-center font-mono text-xs" data-offset={which}>
        {offsetText(hz)}
      </span>
      <Button name={`${which}-plus`} disabled={off || !on} onClick={() => model.stepOffset(which, 10)}>
        +
      </Button>
      <Button name={`${which}-zero`} disabled={off || !on} onClick={() => model.setOffset(which, 0)}>
        0
      </Button>
    </div>
  );
}

function Receive({ s, model, off, cw }: { s: FlexTXState; model: FlexConsoleModel; off: boolean; cw: boolean }) {
  const t = useT();
  const level = t("flex.level");
  const [dspOpen, setDspOpen] = useState(() => localGet(DSP_OPEN_KEY) === "1");
  const advancedOn = s.wnb || (s.dsp_v4 && (s.lms_nr || s.speex_nr || s.nrf || s.rnn || (!cw && (s.lms_anf || s.anft))));
  const txList = s.tx_ant_list.length > 0 ? s.tx_ant_list : s.ant_list;
  const toggleDsp = () => {
    localSet(DSP_OPEN_KEY, dspOpen ? "0" : "1");
    setDspOpen(!dspOpen);
  };
  const row = (name: keyof FlexTXState & string, label: string, op: string, levelField?: keyof FlexTXState & string, levelOp?: string) =>
    levelField && levelOp ? (
      <ToggleLevel
        key={name}
        name={name}
        label={label}
        levelLabel={level}
        on={s[name] as boolean}
        level={s[levelField] as number}
        disabled={off}
        onToggle={(v) => model.set(name as "nb", v, op)}
        onLevel={(v) => model.set(levelField as "nb_level", v, levelOp)}
      />
    ) : (
      <Toggle key={name} name={name} label={label} on={s[name] as boolean} disabled={off} onChange={(v) => model.set(name as "nb", v, op)} />
    );
  const antSelect = (name: "rx_ant" | "tx_ant", list: string[], op: string) => (
    <select name={name} className={`${INPUT} w-auto`} disabled={off} value={s[name]} onChange={(e) => model.set(name, e.target.value, op)}>
      {!list.includes(s[name]) && <option value="">—</option>}
      {list.map((a) => (
        <option key={a} value={a}>
          {a}
        </option>
      ))}
    </select>
  );
  return (
    <>
      {s.ant_list.length > 0 && (
        <div className="flex flex-wrap items-center gap-2 text-xs" data-antennas>
          <span className="w-14 text-muted-foreground">{t("flex.antennas")}</span>
          RX {antSelect("rx_ant", s.ant_list, "FlexSetRXAntenna")}
          TX {antSelect("tx_ant", txList, "FlexSetTXAntenna")}
          <Toggle name="tx_dax" label="DAX" on={s.tx_dax} disabled={off} onChange={(v) => model.set("tx_dax", v, "FlexSetTXDAX")} />
        </div>
      )}
      <div className="flex items-center gap-2 text-xs">
        <span className="w-14 text-muted-foreground">AGC</span>
        <Choice name="agc" options={AGC_MODES} value={s.agc_mode || "med"} disabled={off} onChange={(v) => model.set("agc_mode", v, "FlexSetAGCMode")} />
      </div>
      <div className="flex items-center gap-1">
        <Toggle name="mute" label="MUTE" on={s.mute} disabled={off} onChange={(v) => model.set("mute", v, "FlexSetMute")} />
        <div className="flex-1">
          <Slider name="audio_level" label="AF" value={s.audio_level} disabled={off || s.mute} shown={(v) => (s.mute ? "—" : String(v))} onChange={(v) => model.set("audio_level", v, "FlexSetAudioLevel")} />
        </div>
      </div>
      <Slider name="agc_threshold" label="AGC-T" value={s.agc_threshold} disabled={off} onChange={(v) => model.set("agc_threshold", v, "FlexSetAGCThreshold")} />
      <div className="flex items-center gap-2 text-xs">
        <span className="font-medium">{t("flex.noise")}</span>
        {/* Marked while hidden rows hold a function that is on. */}
        <Button name="dsp" title={t("flex.dspHint")} active={!dspOpen && advancedOn} onClick={toggleDsp}>
          DSP
        </Button>
      </div>
      {row("nb", "NB", "FlexSetNB", "nb_level", "FlexSetNBLevel")}
      {row("nr", "NR", "FlexSetNR", "nr_level", "FlexSetNRLevel")}
      {!cw && row("anf", "ANF", "FlexSetANF", "anf_level", "FlexSetANFLevel")}
      {dspOpen && (
        <div className="flex flex-col gap-1" data-dsp-rows>
          {row("wnb", "WNB", "FlexSetWNB", "wnb_level", "FlexSetWNBLevel")}
          {s.dsp_v4 && (
            <>
              {row("lms_nr", "NRL", "FlexSetLMSNR", "lms_nr_level", "FlexSetLMSNRLevel")}
              {row("speex_nr", "NRS", "FlexSetSpeexNR", "speex_nr_level", "FlexSetSpeexNRLevel")}
              {row("nrf", "NRF", "FlexSetNRF", "nrf_level", "FlexSetNRFLevel")}
              {!cw && row("lms_anf", "ANFL", "FlexSetLMSANF", "lms_anf_level", "FlexSetLMSANFLevel")}
              <div className="flex items-center gap-1 text-xs">
                <span className="w-14 text-muted-foreground">AI/FFT</span>
                {row("rnn", "RNN", "FlexSetRNN")}
                {!cw && row("anft", "ANFT", "FlexSetANFT")}
              </div>
            </>
          )}
        </div>
      )}
      {cw && row("apf", "APF", "FlexSetAPF", "apf_level", "FlexSetAPFLevel")}
      <div className="flex flex-wrap items-center gap-1 text-xs" data-filters>
        <span className="w-14 text-muted-foreground">{t("flex.filter")}</span>
        {cw
          ? CW_WIDTHS.map((w) => (
              <Button key={w} name={`filter-${w}`} disabled={off} active={cwWidthLit(s.filter_lo, s.filter_hi) === w} onClick={() => model.cwFilter(w)}>
                {widthLabel(w)}
              </Button>
            ))
          : SSB_WIDTHS.map((w) => (
              <Button key={w} name={`filter-${w}`} disabled={off} active={ssbWidthLit(s.filter_lo, s.filter_hi) === w} onClick={() => model.ssbFilter(w)}>
                {widthLabel(w)}
              </Button>
            ))}
        <span className="font-mono text-muted-foreground" data-passband>
          {s.filter_lo} … {s.filter_hi} Hz
        </span>
      </div>
    </>
  );
}
