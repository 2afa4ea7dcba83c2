// The station's amplifier and Tuner Genius below the FlexRadio's own cards.
// What they show comes from the accessory services' polls (station.ts);
// a card with nothing configured is not drawn.
import { useT } from "../../core/i18n/LanguageProvider";
import { useStore } from "../../logbook/qso/store";
import { Button, Choice, Toggle } from "../cat/controls";
import { acomMaxWatts, ampKind, ampMeterBar, ampMeters, barPercent, speMaxWatts } from "./display";
import type { FlexConsoleModel } from "./model";
import { Bar, Card, useCardOpen } from "./parts";
import { shownAmp, type ACOMStatus, type AmpStatus, type PGXLStatus, type SPEStatus, type StationModel, type TunerChannel } from "./station";

const LEVELS = [
  ["L", "flex.levelLow"],
  ["M", "flex.levelMid"],
  ["H", "flex.levelHigh"],
] as const;
const FANS = [
  ["STANDARD", "flex.fanStandard"],
  ["CONTEST", "flex.fanContest"],
  ["BROADCAST", "flex.fanBroadcast"],
] as const;

const warnLine = (text: string | undefined) =>
  text ? (
    <p className="text-xs text-caution" data-warning>
      ⚠ {text}
    </p>
  ) : null;

function OperateButton(props: { operate: boolean; disabled?: boolean; onClick(): void }) {
  return <Toggle name="amp-operate" label={props.operate ? "OPERATE" : "STANDBY"} on={props.operate} disabled={props.disabled} onChange={props.onClick} />;
}

function SPEBox({ amp, s, station }: { amp: AmpStatus; s: SPEStatus | undefined; station: StationModel }) {
  const t = useT();
  const on = s?.connected === true;
  const max = speMaxWatts(s?.model);
  return (
    <div className="flex flex-col gap-1" data-amp-box="spe">
      <div className="flex flex-wrap items-center gap-1">
        <OperateButton operate={s?.operate === true} disabled={!on} onClick={() => station.send("AmpOperate", amp.id, !s?.operate)} />
        <Button name="amp-on" title={t("flex.ampPowerOn")} disabled={!on} onClick={() => station.send("AmpPower", amp.id, true)}>
          ON
        </Button>
        <Button name="amp-off" title={t("flex.ampPowerOff")} disabled={!on} onClick={() => station.send("AmpPower", amp.id, false)}>
          OFF
        </Button>
        <Choice
          name="amp-level"
          options={LEVELS.map(([v, k]) => [v, t(k)] as [string, string])}
          value={s?.power_level ?? ""}
          disabled={!on}
          onChange={(v) => station.send("AmpPowerLevel", amp.id, v)}
        />
        <span className="text-xs font-medium" data-amp-state>
          {on ? (s?.tx ? "TX" : "RX") : t("flex.speOffline")}
        </span>
      </div>
      {on && s && (
        <p className="font-mono text-xs" data-amp-line>
          {s.band ? `${s.band} · ` : ""}
          {s.output_w}W · SWR {s.swr_ant.toFixed(1)} · {s.temp_c}°C · {t(LEVELS.find(([v]) => v === s.power_level)?.[1] ?? "") || s.power_level || ""}
        </p>
      )}
      {warnLine([s?.warnings, s?.alarms].filter(Boolean).join(" "))}
      <Bar name="amp-output" label={t("flex.outputPower")} percent={barPercent(s?.output_w ?? 0, 0, max)} text={`${s?.output_w ?? 0} / ${max} W`} />
    </div>
  );
}

function ACOMBox({ amp, s, station }: { amp: AmpStatus; s: ACOMStatus | undefined; station: StationModel }) {
  const t = useT();
  const on = s?.connected === true;
  // The power-on pulse goes out on the serial port's DTR/RTS lines.
  const serial = s !== undefined && s.transport !== "tcp";
  const max = acomMaxWatts(s?.max_w);
  return (
    <div className="flex flex-col gap-1" data-amp-box="acom">
      <div className="flex flex-wrap items-center gap-1">
        <OperateButton operate={s?.operate === true} disabled={!on} onClick={() => station.send("AmpOperate", amp.id, !s?.operate)} />
        <Button name="amp-on" title={serial ? t("flex.acomOnSerial") : t("flex.acomOnBridge")} disabled={!(serial && s?.port_open)} onClick={() => station.send("AmpPower", amp.id, true)}>
          ON
        </Button>
        <Button name="amp-off" title={t("flex.ampPowerOff")} onClick={() => station.send("AmpPower", amp.id, false)}>
          OFF
        </Button>
        <span className="text-xs font-medium" data-amp-state>
          {on ? s?.state || (s?.tx ? "TX" : "RX") : t("flex.acomOffline")}
        </span>
      </div>
      {on && s && (
        <p className="font-mono text-xs" data-amp-line>
          {s.band ? `${s.band} · ` : ""}
          {s.fwd_w}W · SWR {s.swr.toFixed(1)} · {s.temp_c}°C · Fan {s.fan}
        </p>
      )}
      {warnLine(s?.err_text)}
      <Bar name="amp-output" label={t("flex.outputPower")} percent={barPercent(s?.fwd_w ?? 0, 0, max)} text={`${s?.fwd_w ?? 0} / ${max} W`} />
    </div>
  );
}

/** The radio's own linked amplifier (a PowerGenius on the radio's amplifier link). */
function RadioAmpBox({ amp, pgxl, console: model, station }: { amp: AmpStatus | undefined; pgxl: PGXLStatus | null; console: FlexConsoleModel; station: StationModel }) {
  const t = useT();
  const s = useStore(model.view).state;
  const pg = pgxl ?? amp?.pgxl;
  const withFan = amp !== undefined && ampKind(amp.type) === "pgxl" && pg !== undefined && (pg.connected || (pg.host ?? "") !== "");
  return (
    <div className="flex flex-col gap-1" data-amp-box="radio">
      {s.amp_available && (
        <div className="flex flex-wrap items-center gap-2">
          <OperateButton operate={s.amp_operate} disabled={!s.available} onClick={() => model.set("amp_operate", !s.amp_operate, "FlexAmpOperate")} />
          <span className="text-xs" data-amp-state>
            {s.amp_operate ? t("flex.ampInLine") : t("flex.ampBypassed")}
          </span>
        </div>
      )}
      {withFan && pg && (
        <div className="flex items-center gap-2 text-xs" data-pgxl-fan>
          <span className="text-muted-foreground">{t("flex.fan")}</span>
          <Choice
            name="pgxl-fan"
            options={FANS.map(([v, k]) => [v, t(k)] as [string, string])}
            value={pg.fan_mode || "CONTEST"}
            disabled={!pg.connected}
            onChange={(v) => station.send("PGXLSetFanMode", v)}
          />
          <span
            className={`inline-block h-2 w-2 rounded-full ${pg.connected ? "bg-success" : "bg-danger"}`}
            title={pg.connected ? t("flex.pgxlConnected") : pg.last_error || t("flex.pgxlOffline")}
            data-pgxl-dot
          />
        </div>
      )}
      {s.amp_available && s.amp_fault && s.amp_fault !== "NONE" && (
        <p className="text-xs font-medium text-danger" data-amp-fault>
          FAULT: {s.amp_fault}
        </p>
      )}
      {s.amp_available &&
        ampMeters(s.meters).map((m) => {
          const bar = ampMeterBar(m);
          const v = bar.value(m.value);
          return <Bar key={m.id} name={`amp-${m.id}`} label={m.name ?? ""} percent={barPercent(v, bar.lo, bar.hi)} text={`${Math.round(v * 10) / 10} ${bar.unit}`.trim()} />;
        })}
    </div>
  );
}

export function AmpCard({ console: model, station }: { console: FlexConsoleModel; station: StationModel }) {
  const t = useT();
  const v = useStore(station.view);
  const radio = useStore(model.view).state;
  const [open, setOpen] = useCardOpen("amplifier");
  const amp = shownAmp(v.amps, v.selected);
  const kind = amp ? ampKind(amp.type) : "pgxl";
  // Nothing configured and no amplifier on the radio's link: no card.
  if (!amp && !radio.amp_available) return null;
  if (kind === "pgxl" && !radio.amp_available && !(v.pgxl?.connected || v.pgxl?.host || amp?.pgxl)) return null;
  const choice =
    v.amps.length > 1 ? (
      <select name="amp-select" aria-label={t("flex.ampChoice")} className="rounded border border-border bg-background text-xs" value={amp?.id ?? ""} onChange={(e) => station.select(e.target.value)}>
        {v.amps.map((a) => (
          <option key={a.id} value={a.id}>
            {a.name || a.id}
          </option>
        ))}
      </select>
    ) : null;
  return (
    <Card title={amp?.name || radio.amp_model || t("flex.amp")} name="amplifier" open={open} onOpen={setOpen} extra={choice}>
      {amp && kind === "spe" && <SPEBox amp={amp} s={amp.spe} station={station} />}
      {amp && kind === "acom" && <ACOMBox amp={amp} s={amp.acom} station={station} />}
      {(!amp || kind === "pgxl") && <RadioAmpBox amp={amp} pgxl={v.pgxl} console={model} station={station} />}
    </Card>
  );
}

function ChannelButton({ name, ch, active, onClick, disabled }: { name: "A" | "B"; ch: TunerChannel; active: boolean; disabled: boolean; onClick(): void }) {
  const t = useT();
  return (
    <button
      type="button"
      data-tuner-channel={name}
      aria-pressed={active}
      disabled={disabled}
      className={`flex flex-1 flex-col rounded border px-2 py-1 text-left text-xs ${active ? "border-primary" : "border-border"} ${ch.ptt ? "bg-danger text-white" : ""}`}
      onClick={onClick}
    >
      <span className="font-medium">
        {name} {ch.mode_str}
      </span>
      <span className="font-mono">{ch.freq_mhz.toFixed(3)} MHz</span>
      <span>
        {t("flex.ant")} {ch.antenna}
      </span>
    </button>
  );
}

export function TunerCard({ station }: { station: StationModel }) {
  const t = useT();
  const v = useStore(station.view);
  const title = t("flex.tuner");
  const [open, setOpen] = useCardOpen(title);
  if (!v.tunerEnabled) return null;
  const s = v.tuner;
  const on = s?.connected === true;
  const status = !on ? t("flex.tunerOffline") : s?.bypass ? t("flex.bypassedTuner") : t("flex.inLine");
  return (
    <Card title={s?.host ? `${title} · ${s.host}` : title} name="tuner" open={open} onOpen={setOpen}>
      <div className="flex flex-wrap items-center gap-1">
        <OperateButton operate={s?.operate === true} disabled={!on} onClick={() => station.send("TunerGeniusSetOperate", !s?.operate)} />
        <Button name="tg-tune" active={s?.tuning} disabled={!on} onClick={() => station.send("TunerGeniusAutotune")}>
          {s?.tuning ? t("flex.tuning") : t("flex.tune")}
        </Button>
        <Toggle name="tg-bypass" label={t("flex.bypass")} on={s?.bypass === true} disabled={!on} onChange={() => station.send("TunerGeniusSetBypass", !s?.bypass)} />
        <span className="text-xs font-medium" data-tuner-status>
          {status}
        </span>
      </div>
      {warnLine(s?.message)}
      {on && s && (
        <>
          <div className="flex gap-1">
            <ChannelButton name="A" ch={s.a} active={s.active === 1} disabled={false} onClick={() => station.send("TunerGeniusActivate", 1)} />
            <ChannelButton name="B" ch={s.b} active={s.active === 2} disabled={false} onClick={() => station.send("TunerGeniusActivate", 2)} />
          </div>
          {v.tunerFwd >= 1 && <Bar name="tg-fwd" label={t("flex.fwdPower")} percent={barPercent(v.tunerFwd, 0, 2000)} text={`${Math.round(v.tunerFwd)} W`} />}
          <Bar name="tg-swr" label="SWR" percent={barPercent(v.tunerSwr, 1, 3)} text={`${v.tunerSwr.toFixed(2)}:1`} tone={v.tunerSwr >= 2 ? "bad" : v.tunerSwr >= 1.5 ? "warn" : "ok"} />
        </>
      )}
    </Card>
  );
}
