// The main window's antenna-switch panel: the switch's antennas with an A
// and a B button each, polled every 1500 ms while the switch is enabled.
import { useEffect, useState } from "react";

import { call, errorText } from "../bridge";
import { useT } from "../core/i18n/LanguageProvider";
import { antennaChoice, antennasForBand, type SwitchStatus } from "./antenna";
import { useConfiguredDevices } from "./configured";
import { usePolled } from "./usePolled";

export const SWITCH_POLL_MS = 1500;
// A choice is shown at once and for this long at most until a poll reports it.
const PENDING_MS = 3000;

type Pending = { port: 1 | 2; antenna: number; at: number };

export function AntGeniusPanel({ band }: { band: string }) {
  const t = useT();
  const { antgenius: settings } = useConfiguredDevices();
  const [status] = usePolled<SwitchStatus>(() => call("GetAntGeniusStatus"), SWITCH_POLL_MS, settings !== null);
  const [filter, setFilter] = useState(true);
  const [pending, setPending] = useState<Pending | null>(null);
  const [error, setError] = useState("");

  useEffect(() => {
    if (!pending || !status) return;
    const reported = (pending.port === 1 ? status.port_a : status.port_b) === pending.antenna;
    if (reported || Date.now() - pending.at > PENDING_MS) setPending(null);
  }, [status, pending]);

  if (!settings || !status) return null;
  const onPort = (port: 1 | 2) =>
    pending?.port === port ? pending.antenna : port === 1 ? status.port_a : status.port_b;

  const pick = (port: 1 | 2, index: number) => {
    const antenna = antennaChoice(onPort(port), index);
    setError("");
    setPending({ port, antenna, at: Date.now() });
    call("AntGeniusActivate", port, antenna).catch((err) => {
      setPending(null);
      setError(errorText(err));
    });
  };

  const shown = antennasForBand(status.antennas ?? [], band, filter);
  return (
    <section className="border-b border-border bg-card px-3 py-2 text-sm" data-antgenius-panel>
      <div className="mb-1 flex items-center gap-2">
        <h3 className="text-xs font-semibold uppercase tracking-wide text-muted-foreground">{t("ag.panel")}</h3>
        <button
          type="button"
          aria-pressed={filter}
          title={t("ag.filterTitle")}
          className="rounded border border-border px-2 text-xs aria-pressed:bg-accent"
          onClick={() => setFilter((f) => !f)}
        >
          {filter ? t("ag.filterOn") : t("ag.filterOff")}
        </button>
      </div>
      {!status.connected ? (
        <p className="text-xs text-muted-foreground">
          {t("ag.connecting")} {status.last_error && <span className="select-text">{status.last_error}</span>}
        </p>
      ) : shown.length === 0 ? (
        <p className="text-xs text-muted-foreground">{t("ag.none")}</p>
      ) : (
        <ul className="flex flex-wrap gap-2">
          {shown.map((a) => (
            <li key={a.index} className="flex items-center gap-1 rounded border border-border px-2 py-0.5" data-antenna={a.name}>
              <span>{a.name}</span>
              {([1, 2] as const).map((port) => (
                <button
                  key={port}
                  type="button"
                  aria-pressed={onPort(port) === a.index}
                  title={t("ag.portTitle", { port: port === 1 ? "A" : "B" })}
                  className="rounded border border-border px-1.5 text-xs aria-pressed:bg-primary aria-pressed:text-primary-foreground"
                  onClick={() => pick(port, a.index)}
                  data-port={port === 1 ? "A" : "B"}
                >
                  {port === 1 ? t("ag.portA") : t("ag.portB")}
                </button>
              ))}
            </li>
          ))}
        </ul>
      )}
      {error && (
        <p role="alert" className="text-xs text-danger select-text">
          {error}
        </p>
      )}
    </section>
  );
}
