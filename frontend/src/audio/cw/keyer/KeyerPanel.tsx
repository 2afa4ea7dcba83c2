import { useEffect, useState } from "react";

import { useT } from "../../../core/i18n/LanguageProvider";
import { useStore } from "../../../logbook/qso/store";
import { rigStore } from "../../../rig/cat/rig";
import type { KeyerController } from "./controller";
import { gapSecs, isRigEngine, stepSpeed, typesAhead, type Engine } from "./model";

const BTN = "rounded border border-border px-2 py-0.5 enabled:hover:bg-accent disabled:opacity-45";

/** The status tip of the header: sending, connected with the keyer's version, or not. */
function statusTip(t: ReturnType<typeof useT>, s: { connected: boolean; busy: boolean; version: number }): string {
  if (s.busy) return t("wkp.sending");
  return s.connected ? t("wkp.connectedV", { version: s.version }) : t("wkp.disconnected");
}

const READY: Record<"icom" | "yaesu" | "flex", [string, string]> = {
  icom: ["wkp.civReady", "wkp.civOffline"],
  yaesu: ["wkp.rigReady", "wkp.rigOffline"],
  flex: ["wkp.cwxReady", "wkp.cwxOffline"],
};

/** The header's port list and connect button (WinKeyer and serial engines). */
function PortControls({ keyer, connected }: { keyer: KeyerController; connected: boolean }) {
  const t = useT();
  const { settings, ports } = useStore(keyer.store);
  const port = settings?.port ?? "";
  if (connected) {
    return (
      <button type="button" className={BTN} data-wk-disconnect onClick={() => keyer.disconnect()}>
        {t("wkp.disconnect")}
      </button>
    );
  }
  const choices = port && !ports.includes(port) ? [...ports, port] : ports;
  return (
    <>
      <select
        name="wk_port"
        aria-label={t("wkp.comPort")}
        className="rounded border border-border bg-background px-1"
        value={port}
        onChange={(e) => void keyer.saveSetting({ port: e.target.value })}
      >
        <option value="">{choices.length === 0 ? t("wkp.noPorts") : t("wkp.comPort")}</option>
        {choices.map((p) => (
          <option key={p} value={p}>
            {p}
          </option>
        ))}
      </select>
      <button type="button" className={BTN} title={t("wkp.refreshPorts")} aria-label={t("wkp.refreshPorts")} onClick={() => void keyer.loadPorts()}>
        ⟳
      </button>
      <button type="button" className={BTN} data-wk-connect disabled={port === ""} onClick={() => void keyer.connect()}>
        {t("wkp.connect")}
      </button>
    </>
  );
}

/** The Icom's break-in choice, with its warning while OFF. */
function BreakIn({ keyer }: { keyer: KeyerController }) {
  const t = useT();
  const { breakIn } = useStore(keyer.store);
  const rig = useStore(rigStore);
  useEffect(() => {
    if (rig.connected) void keyer.loadBreakIn();
  }, [keyer, rig.connected]);
  const labels = [t("wkp.bkOff"), "SEMI", "FULL"];
  return (
    <span className="flex items-center gap-1" title={t("wkp.breakInHint")}>
      {t("wkp.breakIn")}
      {labels.map((label, mode) => (
        <button
          key={mode}
          type="button"
          className={`${BTN} ${breakIn === mode ? "bg-primary text-primary-foreground" : ""}`}
          aria-pressed={breakIn === mode}
          data-wk-breakin={mode}
          onClick={() => void keyer.setBreakIn(mode as 0 | 1 | 2)}
        >
          {label}
        </button>
      ))}
      {breakIn === 0 && (
        <span className="text-caution" role="status">
          {t("wkp.bkOffWarn")}
        </span>
      )}
    </span>
  );
}

/**
 * The CW keyer panel of the main window: the header with the engine's
 * connection, the TX line, speed, the text field, Stop, auto-call and one
 * button per macro. It is shown while the keyer setting `enabled` is on.
 */
export function KeyerPanel({ keyer }: { keyer: KeyerController }) {
  const t = useT();
  const view = useStore(keyer.store);
  useStore(rigStore);
  const [text, setText] = useState("");
  const [gapText, setGapText] = useState(String(view.gapSecs));

  const s = view.settings;
  if (!s?.enabled) return null;
  const engine: Engine = keyer.engineName();
  const status = keyer.status();
  const connected = status.connected;
  const live = keyer.sendsOnType();
  const shownWpm = connected && status.wpm > 0 ? status.wpm : view.wpm;
  const macros = (s.macros ?? []).map((m, i) => ({ ...m, n: i + 1 })).filter((m) => m.label.trim() !== "" || m.text.trim() !== "");

  const submit = () => {
    if (!live) keyer.submit(text);
    setText("");
  };

  return (
    <section className="flex flex-col gap-1 border-b border-border bg-card px-2 py-1 text-xs" aria-label={t("wkp.title")} data-cw-keyer={engine}>
      <div className="flex flex-wrap items-center gap-2">
        <span className="font-semibold">{t("wkp.title")}</span>
        <span
          className={`inline-block h-2 w-2 rounded-full ${status.busy ? "animate-pulse bg-danger" : connected ? "bg-success" : "bg-muted-foreground"}`}
          title={statusTip(t, status)}
          data-wk-status={status.busy ? "busy" : connected ? "connected" : "disconnected"}
          aria-label={statusTip(t, status)}
        />
        {isRigEngine(engine) ? (
          <span data-wk-rig-ready={connected ? "1" : "0"}>{t(READY[engine][connected ? 0 : 1])}</span>
        ) : (
          <PortControls keyer={keyer} connected={connected} />
        )}
        {connected && status.port && <span className="text-muted-foreground">{status.port}</span>}
        <div className="flex-1" />
        <button type="button" className={BTN} title={t("wkp.hide")} aria-label={t("wkp.hide")} data-wk-hide onClick={() => void keyer.setEnabled(false)}>
          ✕
        </button>
      </div>
      <div className="flex flex-wrap items-center gap-2">
        <span
          className="min-w-[16rem] flex-1 truncate rounded border border-border bg-background px-1 font-mono"
          data-wk-tx
          title={view.tx}
        >
          {view.tx}
          {status.busy && <span className="animate-pulse">▌</span>}
        </span>
        <span className="flex items-center gap-0.5" title={t("wkp.cwSpeed")}>
          <button type="button" className={BTN} aria-label={t("wkp.slower")} data-wk-slower onClick={() => void keyer.setSpeed(stepSpeed(shownWpm, -1))}>
            ◀
          </button>
          <span className="w-14 text-center tabular-nums" data-wk-speed>
            {shownWpm} WPM
          </span>
          <button type="button" className={BTN} aria-label={t("wkp.faster")} data-wk-faster onClick={() => void keyer.setSpeed(stepSpeed(shownWpm, 1))}>
            ▶
          </button>
        </span>
        {engine === "icom" && <BreakIn keyer={keyer} />}
      </div>
      <div className="flex flex-wrap items-center gap-2">
        <input
          name="wk_text"
          aria-label={t("wkp.cwText")}
          autoComplete="off"
          spellCheck={false}
          disabled={!connected}
          className="min-w-[16rem] flex-1 rounded border border-border bg-background px-1 font-mono uppercase placeholder:normal-case disabled:opacity-45"
          placeholder={live ? t("wkp.phLive") : t("wkp.phEnter")}
          value={text}
          onChange={(e) => {
            keyer.edited(text, e.target.value);
            setText(e.target.value);
          }}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.nativeEvent.isComposing) {
              e.preventDefault();
              submit();
            }
          }}
        />
        <button type="button" className={BTN} disabled={!connected} data-wk-send onClick={submit}>
          {live ? t("wkp.clear") : t("wkp.send")}
        </button>
        <button type="button" className={BTN} title={t("wkp.abort")} data-wk-stop onClick={() => keyer.engine.stopAll()}>
          {t("wkp.stop")}
        </button>
        {typesAhead(engine) && (
          <label className="flex items-center gap-1" title={t("wkp.sendOnTypeHint")}>
            <input
              type="checkbox"
              name="wk_send_on_type"
              checked={s.send_on_type}
              onChange={(e) => void keyer.saveSetting({ send_on_type: e.target.checked })}
            />
            {t("wkp.sendOnType")}
          </label>
        )}
        <label className="flex items-center gap-1" title={t("wkp.autoCallHint")}>
          <input type="checkbox" name="wk_auto_call" disabled={!connected} checked={view.autoCall} onChange={(e) => keyer.setAutoCall(e.target.checked)} />
          {t("wkp.autoCall")}
        </label>
        <label className="flex items-center gap-1" title={t("wkp.gapHint")}>
          {t("wkp.gap")}
          <input
            type="number"
            name="wk_auto_call_secs"
            min={0}
            max={120}
            className="w-14 rounded border border-border bg-background px-1"
            value={gapText}
            onChange={(e) => setGapText(e.target.value)}
            onBlur={() => {
              const secs = gapSecs(gapText);
              setGapText(String(secs));
              keyer.setGapSecs(secs);
            }}
          />
        </label>
        {view.repeating >= 0 && (
          <span className="font-semibold text-danger" data-wk-looping>
            {t("wkp.loopHint", { n: view.repeating + 1 })}
          </span>
        )}
      </div>
      {macros.length > 0 && (
        <div className="grid grid-cols-3 gap-1">
          {macros.map((m) => (
            <button
              key={m.n}
              type="button"
              className={`${BTN} truncate text-left ${view.repeating === m.n - 1 ? "border-danger" : ""}`}
              disabled={!connected}
              title={m.text}
              data-wk-macro={m.n}
              onClick={() => keyer.engine.fire(m.n - 1)}
            >
              F{m.n} {m.label.trim() || t("wkp.macroN", { n: m.n })}
            </button>
          ))}
        </div>
      )}
      {status.error && (
        <p role="alert" className="text-danger select-text" data-wk-error>
          {status.error}
        </p>
      )}
    </section>
  );
}
