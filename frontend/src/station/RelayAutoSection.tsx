// The "Relay auto-control" section of the preferences: an enable box and,
// for every relay of every stored board, a mode (off, frequency window,
// bands). Every change saves the whole record at once.
import { useCallback, useEffect, useRef, useState } from "react";

import { call } from "../bridge";
import { useT } from "../core/i18n/LanguageProvider";
import {
  AUTO_BANDS,
  autoRelayCount,
  ruleOf,
  toggleBand,
  withRule,
  type RelayAutoConfig,
  type RelayAutoRule,
  type StationDevice,
} from "./relaysModel";

const field = "w-24 rounded border border-input bg-background px-1 py-0.5";

export function RelayAutoSection() {
  const t = useT();
  const [config, setConfig] = useState<RelayAutoConfig | null>(null);
  const [devices, setDevices] = useState<StationDevice[]>([]);

  useEffect(() => {
    call("GetRelayAuto").then(
      (c: RelayAutoConfig) => setConfig({ enabled: Boolean(c?.enabled), rules: Array.isArray(c?.rules) ? c.rules : [] }),
      () => setConfig({ enabled: false, rules: [] }),
    );
    call("GetStationDevices").then(
      (l: unknown) => setDevices(Array.isArray(l) ? (l as StationDevice[]) : []),
      () => {},
    );
  }, []);

  // The latest record, so that quick changes build on one another.
  const latest = useRef<RelayAutoConfig | null>(null);
  latest.current = config;
  const save = useCallback((next: RelayAutoConfig) => {
    latest.current = next;
    setConfig(next);
    call("SaveRelayAuto", next).catch(() => {});
  }, []);
  const change = (deviceId: string, relay: number, patch: Partial<RelayAutoRule>) => {
    if (latest.current) save(withRule(latest.current, deviceId, relay, patch));
  };

  if (!config) return null;
  return (
    <div className="flex flex-col gap-3 text-sm" data-testid="relayauto-section">
      <label className="flex items-center gap-2">
        <input type="checkbox" checked={config.enabled} onChange={(e) => save({ ...config, enabled: e.target.checked })} data-relayauto-enabled />
        {t("relayauto.enabled")}
      </label>
      {devices.length === 0 && <p className="text-muted-foreground">{t("relayauto.noBoards")}</p>}
      {devices.map((d) => (
        <section key={d.id} className="flex flex-col gap-1" data-relayauto-board={d.id}>
          <h4 className="font-semibold">{d.name || d.id}</h4>
          {Array.from({ length: autoRelayCount(d) }, (_, i) => i + 1).map((n) => {
            const rule = ruleOf(config, d.id, n);
            const mode = rule?.mode === "band" || rule?.mode === "freq" ? rule.mode : "off";
            return (
              <div key={n} className="flex flex-wrap items-center gap-2" data-relayauto-relay={`${d.id}|${n}`}>
                <span className="w-32 truncate">{d.labels[n - 1] || t("relays.relay", { n })}</span>
                <select
                  className="rounded border border-input bg-background px-1 py-0.5"
                  value={mode}
                  onChange={(e) => change(d.id, n, { mode: e.target.value })}
                  data-relayauto-mode
                >
                  <option value="off">{t("relayauto.mode.off")}</option>
                  <option value="freq">{t("relayauto.mode.freq")}</option>
                  <option value="band">{t("relayauto.mode.band")}</option>
                </select>
                {mode === "freq" && rule && (
                  <FreqWindow rule={rule} onSave={(lo, hi) => change(d.id, n, { freq_lo_khz: lo, freq_hi_khz: hi })} />
                )}
                {mode === "band" &&
                  AUTO_BANDS.map((b) => {
                    const on = rule?.bands.includes(b) ?? false;
                    return (
                      <button
                        key={b}
                        type="button"
                        aria-pressed={on}
                        className={`rounded border px-1.5 py-0.5 text-xs ${on ? "border-primary bg-primary/20" : "border-border"}`}
                        onClick={() => change(d.id, n, { bands: toggleBand(rule?.bands ?? [], b) })}
                        data-relayauto-band={b}
                      >
                        {b}
                      </button>
                    );
                  })}
              </div>
            );
          })}
        </section>
      ))}
    </div>
  );
}

/** The two kHz edges, saved when a field loses focus. */
function FreqWindow(props: { rule: RelayAutoRule; onSave(lo: number, hi: number): void }) {
  const t = useT();
  const [lo, setLo] = useState(String(props.rule.freq_lo_khz || ""));
  const [hi, setHi] = useState(String(props.rule.freq_hi_khz || ""));
  const commit = () => {
    const l = Number(lo) || 0;
    const h = Number(hi) || 0;
    if (l !== props.rule.freq_lo_khz || h !== props.rule.freq_hi_khz) props.onSave(l, h);
  };
  return (
    <>
      <input className={field} inputMode="decimal" aria-label={t("relayauto.fromKhz")} placeholder={t("relayauto.fromKhz")} value={lo} onChange={(e) => setLo(e.target.value)} onBlur={commit} data-relayauto-lo />
      <input className={field} inputMode="decimal" aria-label={t("relayauto.toKhz")} placeholder={t("relayauto.toKhz")} value={hi} onChange={(e) => setHi(e.target.value)} onBlur={commit} data-relayauto-hi />
    </>
  );
}
