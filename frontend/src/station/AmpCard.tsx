// One amplifier's card: its state and buttons, as the Station Control tab
// and the Preferences' "Amplifier" section show it. The buttons' errors are
// dropped: the next status poll shows what the amplifier did.
import { useT } from "../core/i18n/LanguageProvider";
import type { StationCard } from "./card";
import {
  acomMeterMax,
  ampAction,
  clientStatus,
  FAN_MODES,
  operateSwitch,
  POWER_LEVELS,
  speMeterMax,
  toggleOperate,
  useAmpStatuses,
  type ACOMStatus,
  type AmpStatus,
  type PGXLStatus,
  type RadioAmp,
  type SPEStatus,
} from "./amps";

const BTN = "rounded border border-border px-2 py-0.5 text-xs hover:bg-accent disabled:opacity-50";
const ON = "bg-primary text-primary-foreground";

/** The Station Control tab's period. */
export const CARD_POLL_MS = 1500;

function Meter({ value, max, label }: { value: number; max: number; label: string }) {
  const pct = Math.max(0, Math.min(100, (value / max) * 100));
  return (
    <div className="flex flex-col gap-0.5" data-amp-meter={max}>
      <div className="h-2 w-full rounded bg-muted">
        <div className="h-2 rounded bg-success" style={{ width: `${pct}%` }} />
      </div>
      <span className="text-xs text-muted-foreground">
        {label} / {max} W
      </span>
    </div>
  );
}

function Row({ label, value }: { label: string; value: string | number | undefined }) {
  return (
    <>
      <span className="text-muted-foreground">{label}</span>
      <span className="font-mono">{value === undefined || value === "" ? "—" : value}</span>
    </>
  );
}

/** ON and OFF (`AmpPower`); ON may be unavailable (an ACOM off its serial line). */
function PowerButtons({ id, refresh, onDisabled = false }: { id: string; refresh(): void; onDisabled?: boolean }) {
  const t = useT();
  return (
    <>
      <button type="button" className={BTN} data-amp-power="on" disabled={onDisabled} onClick={() => ampAction("AmpPower", [id, true], refresh)}>
        {t("amp.on")}
      </button>
      <button type="button" className={BTN} data-amp-power="off" onClick={() => ampAction("AmpPower", [id, false], refresh)}>
        {t("amp.off")}
      </button>
    </>
  );
}

/** A row of choices with the current one highlighted (power levels, fan modes). */
function Choices({
  choices,
  current,
  label,
  disabled,
  kind,
  onPick,
}: {
  choices: readonly string[];
  current: string;
  label(c: string): string;
  disabled: boolean;
  kind: string;
  onPick(c: string): void;
}) {
  return (
    <>
      {choices.map((c) => (
        <button
          key={c}
          type="button"
          className={`${BTN} ${current === c ? ON : ""}`}
          aria-pressed={current === c}
          disabled={disabled}
          data-amp-choice={`${kind}:${c}`}
          onClick={() => onPick(c)}
        >
          {label(c)}
        </button>
      ))}
    </>
  );
}

function SPEBody({ id, s, refresh }: { id: string; s: SPEStatus; refresh(): void }) {
  const t = useT();
  const level = (s.power_level ?? "").trim().toUpperCase();
  return (
    <>
      <div className="flex flex-wrap gap-1">
        <PowerButtons id={id} refresh={refresh} />
        <Choices
          choices={POWER_LEVELS}
          current={level}
          label={(l) => t(`amp.level${l}`)}
          disabled={!s.connected}
          kind="level"
          onPick={(l) => ampAction("AmpPowerLevel", [id, l], refresh)}
        />
      </div>
      <div className="grid grid-cols-2 gap-x-2 text-xs">
        <Row label={t("amp.txrx")} value={s.tx ? "TX" : "RX"} />
        <Row label={t("amp.band")} value={s.band} />
        <Row label={t("amp.output")} value={`${s.output_w} W`} />
        <Row label={t("amp.swr")} value={s.swr_ant.toFixed(2)} />
        <Row label={t("amp.temp")} value={`${s.temp_c} °C`} />
        <Row label={t("amp.warnings")} value={s.warnings} />
        <Row label={t("amp.alarms")} value={s.alarms} />
      </div>
      <Meter value={s.output_w} max={speMeterMax(s.model)} label={`${s.output_w} W`} />
    </>
  );
}

function ACOMBody({ id, s, refresh }: { id: string; s: ACOMStatus; refresh(): void }) {
  const t = useT();
  return (
    <>
      <div className="flex flex-wrap gap-1">
        <PowerButtons id={id} refresh={refresh} onDisabled={!(s.port_open && s.transport === "serial")} />
      </div>
      <div className="grid grid-cols-2 gap-x-2 text-xs">
        <Row label={t("amp.state")} value={s.state} />
        <Row label={t("amp.band")} value={s.band} />
        <Row label={t("amp.output")} value={`${s.fwd_w} W`} />
        <Row label={t("amp.swr")} value={s.swr.toFixed(2)} />
        <Row label={t("amp.temp")} value={`${s.temp_c} °C`} />
        <Row label={t("amp.fan")} value={s.fan} />
        <Row label={t("amp.error")} value={s.err_text} />
      </div>
      <Meter value={s.fwd_w} max={acomMeterMax(s)} label={`${s.fwd_w} W`} />
    </>
  );
}

function PGXLBody({ id, s, refresh }: { id: string; s: PGXLStatus; refresh(): void }) {
  const t = useT();
  const fan = (s.fan_mode ?? "").toUpperCase();
  return (
    <>
      <div className="flex flex-wrap gap-1">
        <Choices
          choices={FAN_MODES}
          current={fan}
          label={(m) => m}
          disabled={!s.connected}
          kind="fan"
          onPick={(m) => ampAction("AmpFanMode", [id, m], refresh)}
        />
      </div>
      <div className="grid grid-cols-2 gap-x-2 text-xs">
        <Row label={t("amp.state")} value={s.state} />
        <Row label={t("amp.temp")} value={`${s.temperature} °C`} />
      </div>
    </>
  );
}

/**
 * The body of one amplifier's card. With the FlexRadio's own amplifier
 * (`radio`), a PowerGenius card's OPERATE switches that one through the
 * console; the "not connected" line still tells of the entry's own link,
 * which the fan choice needs.
 */
export function AmpCardBody({ amp, refresh, radio = null }: { amp: AmpStatus; refresh(): void; radio?: RadioAmp | null }) {
  const t = useT();
  const c = clientStatus(amp);
  const sw = operateSwitch(amp, radio);
  return (
    <div className="flex flex-col gap-2 p-2 text-sm" data-amp-card={amp.id}>
      {c?.connected !== true && (
        <p className="text-xs text-danger" data-amp-offline>
          {t("amp.notConnected")}
          {c?.last_error ? ` — ${c.last_error}` : ""}
        </p>
      )}
      <button
        type="button"
        className={`${BTN} self-start font-semibold ${sw.operate ? ON : ""}`}
        disabled={!sw.connected}
        data-amp-operate={sw.operate ? "operate" : "standby"}
        data-amp-via={sw.via}
        onClick={() => toggleOperate(amp.id, sw, refresh)}
      >
        {sw.operate ? t("amp.operate") : t("amp.standby")}
      </button>
      {amp.spe && <SPEBody id={amp.id} s={amp.spe} refresh={refresh} />}
      {amp.acom && <ACOMBody id={amp.id} s={amp.acom} refresh={refresh} />}
      {amp.pgxl && <PGXLBody id={amp.id} s={amp.pgxl} refresh={refresh} />}
    </div>
  );
}

/** The Station Control tab's amplifier cards: one per listed amplifier, polled with the FlexRadio console state. */
export function useAmpCards(): StationCard[] {
  const [list, refresh, radio] = useAmpStatuses(CARD_POLL_MS, true);
  return list.map((amp) => ({
    id: `amp:${amp.id}`,
    title: amp.name || amp.id,
    body: <AmpCardBody amp={amp} refresh={refresh} radio={radio} />,
  }));
}
