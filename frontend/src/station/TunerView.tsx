// The tuner's views: the main window's panel and the Station Control card
// share one set of controls, each polling the tuner every 500 ms.
import { useEffect, useState } from "react";

import { call, errorText } from "../bridge";
import { useT } from "../core/i18n/LanguageProvider";
import { mhzText, powerText, swrText, type LinkSettings, type TunerChannel, type TunerStatus } from "./antenna";
import { useConfiguredDevices } from "./configured";
import { usePolled } from "./usePolled";

export const TUNER_POLL_MS = 500;
// A change the operator made is shown at once and for this long at most
// while the polls have not reported it.
const PENDING_MS = 3000;

export interface TunerState {
  settings: LinkSettings;
  status: TunerStatus;
}

/** The tuner's settings and its status every 500 ms while it is configured; null while there is none. */
export function useTuner(active = true): TunerState | null {
  const { tuner: settings } = useConfiguredDevices();
  const [status] = usePolled<TunerStatus>(() => call("GetTunerGeniusStatus"), TUNER_POLL_MS, active && settings !== null);
  return settings && status ? { settings, status } : null;
}

type Pending = Partial<Pick<TunerStatus, "bypass" | "operate" | "active">> & { at: number };

function ChannelTile(props: { label: string; ch: TunerChannel; active: boolean; onPick(): void }) {
  const t = useT();
  return (
    <button
      type="button"
      aria-pressed={props.active}
      onClick={props.onPick}
      className="flex min-w-0 flex-1 flex-col items-start rounded border border-border px-2 py-1 text-left text-xs hover:bg-accent aria-pressed:border-primary aria-pressed:bg-accent"
      data-tuner-channel={props.label}
    >
      <span className="font-semibold">
        {t("tg.channel", { ch: props.label })} {props.ch.ptt && <span className="text-danger">{t("tg.ptt")}</span>}
      </span>
      <span>
        {props.ch.mode_str} · {mhzText(props.ch.freq_mhz)} MHz · {t("tg.antenna", { n: props.ch.antenna })}
      </span>
    </button>
  );
}

/** Tune, bypass, operate and the two channels, with SWR, power and the tuner's message. */
export function TunerControls({ status }: { status: TunerStatus }) {
  const t = useT();
  const [error, setError] = useState("");
  const [pending, setPending] = useState<Pending | null>(null);
  // A pending mark goes once the tuner reports it, or after a while.
  useEffect(() => {
    if (!pending) return;
    const reported = (["bypass", "operate", "active"] as const).every((k) => pending[k] === undefined || pending[k] === status[k]);
    if (reported || Date.now() - pending.at > PENDING_MS) setPending(null);
  }, [status, pending]);
  const shown = { ...status, ...pending };

  const run = (op: string, args: unknown[], mark?: Omit<Pending, "at">) => {
    setError("");
    if (mark) setPending({ ...mark, at: Date.now() });
    call(op, ...args).catch((err) => {
      setPending(null);
      setError(errorText(err));
    });
  };

  if (!status.connected) {
    return (
      <div className="text-xs text-muted-foreground" data-tuner-state="connecting">
        {t("tg.connecting")} {status.last_error && <span className="select-text">{status.last_error}</span>}
      </div>
    );
  }
  return (
    <div className="flex flex-col gap-2 text-sm" data-tuner-state="connected">
      <div className="flex flex-wrap items-center gap-2">
        <button type="button" className="rounded bg-primary px-3 py-1 text-primary-foreground" onClick={() => run("TunerGeniusAutotune", [])}>
          {shown.tuning ? t("tg.tuning") : t("tg.tune")}
        </button>
        <button
          type="button"
          aria-pressed={shown.bypass}
          className="rounded border border-border px-2 py-1 aria-pressed:bg-warning-muted"
          onClick={() => run("TunerGeniusSetBypass", [!shown.bypass], { bypass: !shown.bypass })}
        >
          {t("tg.bypass")}
        </button>
        <button
          type="button"
          aria-pressed={shown.operate}
          className="rounded border border-border px-2 py-1 aria-pressed:bg-success-muted"
          onClick={() => run("TunerGeniusSetOperate", [!shown.operate], { operate: !shown.operate })}
        >
          {shown.operate ? t("tg.operate") : t("tg.standby")}
        </button>
        <span className="tabular-nums" data-tuner-swr>
          {t("tg.swr")} {swrText(status.vswr)}
        </span>
        {powerText(status.fwd_w) && (
          <span className="tabular-nums">
            {t("tg.power")} {powerText(status.fwd_w)}
          </span>
        )}
      </div>
      <div className="flex gap-2">
        <ChannelTile label="A" ch={status.a} active={shown.active !== 2} onPick={() => run("TunerGeniusActivate", [1], { active: 1 })} />
        <ChannelTile label="B" ch={status.b} active={shown.active === 2} onPick={() => run("TunerGeniusActivate", [2], { active: 2 })} />
      </div>
      {status.message && (
        <p role="status" className="text-xs text-warning select-text">
          {status.message}
        </p>
      )}
      {error && (
        <p role="alert" className="text-xs text-danger select-text">
          {error}
        </p>
      )}
    </div>
  );
}

/** The main window's tuner panel, shown while the tuner is enabled. */
export function TunerPanel() {
  const t = useT();
  const tuner = useTuner();
  if (!tuner) return null;
  return (
    <section className="border-b border-border bg-card px-3 py-2" data-tuner-panel>
      <h3 className="mb-1 text-xs font-semibold uppercase tracking-wide text-muted-foreground">{t("tg.panel")}</h3>
      <TunerControls status={tuner.status} />
    </section>
  );
}
