import { useEffect, useState } from "react";

import { call, errorText } from "../../../bridge";
import { useT } from "../../../core/i18n/LanguageProvider";
import type { CATSettings } from "../../../rig/cat/catSettings";
import { useDraft, useSettings } from "../../../core/settings/context";
import { useSerialPorts } from "../../../core/settings/serialPorts";
import { BUTTON, ErrorLine, INPUT, Labelled } from "../../../core/settings/ui";
import { engineOf, numberOr, NUMBER_DEFAULTS, padMacros, rigMismatch, type WinkeyerSettings } from "./model";

type NumberKey = keyof typeof NUMBER_DEFAULTS;

const ENGINES: [string, string][] = [
  ["winkeyer", "wk.engWinkeyer"],
  ["serial", "wk.engSerial"],
  ["icom", "wk.engIcom"],
  ["yaesu", "wk.engYaesu"],
  ["flex", "wk.engFlex"],
];

const PADDLES: [string, string][] = [
  ["iambic_b", "Iambic B"],
  ["iambic_a", "Iambic A"],
  ["ultimatic", "Ultimatic"],
  ["bug", "Bug"],
];

const WARNING = { icom: "wk.catWarnIcom", yaesu: "wk.catWarnYaesu", flex: "wk.catWarnFlex" } as const;

/**
 * A number field: the text stays as typed while it is edited, the record
 * takes its number, or the field's default when it does not parse.
 */
function NumberField(props: { name: NumberKey; label: string; value: number; min: number; max?: number; onChange(v: number): void }) {
  const [text, setText] = useState(String(props.value));
  useEffect(() => {
    if (numberOr(text, NUMBER_DEFAULTS[props.name]) !== props.value) setText(String(props.value));
    // Only a value changed from outside (a reload) replaces the text.
  }, [props.value]);
  return (
    <Labelled label={props.label}>
      <input
        name={props.name}
        type="number"
        min={props.min}
        max={props.max}
        className={`${INPUT} w-24`}
        value={text}
        onChange={(e) => {
          setText(e.target.value);
          props.onChange(numberOr(e.target.value, NUMBER_DEFAULTS[props.name]));
        }}
      />
    </Labelled>
  );
}

/** The "CW Keyer" section: the engine and its own fields, the keys, the twelve macros. */
export function KeyerSection() {
  const t = useT();
  const { loadErrors } = useSettings();
  const [s, setS] = useDraft<WinkeyerSettings>("winkeyer");
  const [cat] = useDraft<CATSettings>("cat");
  const { ports, error: portsErr, refresh: listPorts } = useSerialPorts();
  const [trace, setTrace] = useState(false);
  const [traceErr, setTraceErr] = useState("");

  useEffect(() => {
    call("WinkeyerTraceEnabled").then((v) => setTrace(v === true), () => {});
  }, []);

  if (!s) return <ErrorLine text={loadErrors.get("winkeyer") ?? ""} />;

  const set = (patch: Partial<WinkeyerSettings>) => setS({ ...s, ...patch });
  const engine = engineOf(s.engine);
  const macros = padMacros(s.macros, 12);
  const setMacro = (i: number, patch: { label?: string; text?: string }) =>
    set({ macros: macros.map((m, j) => (j === i ? { ...m, ...patch } : m)) });

  const check = (k: "enabled" | "esc_clears_call" | "esm" | "swap" | "autospace" | "use_ptt" | "serial_echo" | "cw_invert", label: string) => (
    <label className="flex items-center gap-2 text-sm">
      <input type="checkbox" name={k} checked={s[k] === true} onChange={(e) => set({ [k]: e.target.checked })} />
      {label}
    </label>
  );
  const num = (k: NumberKey, label: string, min: number, max?: number) => (
    <NumberField name={k} label={label} value={s[k]} min={min} max={max} onChange={(v) => set({ [k]: v })} />
  );
  const portPicker = (label: string) => {
    const choices = s.port && !ports.includes(s.port) ? [...ports, s.port] : ports;
    return (
      <Labelled label={label}>
        <span className="flex gap-2">
          <select name="port" className={INPUT} value={s.port} onChange={(e) => set({ port: e.target.value })}>
            <option value="">{choices.length === 0 ? t("wk.noPorts") : "—"}</option>
            {choices.map((p) => (
              <option key={p} value={p}>
                {p}
              </option>
            ))}
          </select>
          <button type="button" className={BUTTON} onClick={() => void listPorts()}>
            {t("wk.reloadPorts")}
          </button>
        </span>
      </Labelled>
    );
  };

  const mismatch = rigMismatch(engine, cat ?? null);
  const rigFields =
    engine === "icom" || engine === "flex" || engine === "yaesu" ? (
      <>
        {mismatch !== null && (
          <p role="alert" className="col-span-2 text-sm text-caution" data-wk-cat-warning>
            {t(WARNING[engine], { backend: mismatch })}
          </p>
        )}
        {engine === "yaesu" && <p className="col-span-2 text-xs text-muted-foreground">{t("wk.yaesuHint")}</p>}
        {engine === "yaesu" ? num("wpm", t("wk.speed"), 4, 60) : num("wpm", t("wk.speed"), 6, 48)}
      </>
    ) : null;

  const serialFields =
    engine === "serial" ? (
      <>
        {portPicker(t("wk.keyingPort"))}
        <Labelled label={t("wk.cwKeyLine")}>
          <select name="cw_key_line" className={INPUT} value={s.cw_key_line === "rts" ? "rts" : "dtr"} onChange={(e) => set({ cw_key_line: e.target.value })}>
            <option value="dtr">{t("wk.lineDtr")}</option>
            <option value="rts">{t("wk.lineRts")}</option>
          </select>
        </Labelled>
        {num("wpm", t("wk.speed"), 5, 99)}
        {num("farnsworth", t("wk.farnsworth"), 0, 99)}
        {num("lead_in_ms", t("wk.leadIn"), 0)}
        {num("tail_ms", t("wk.tail"), 0)}
        <span />
        {check("use_ptt", t("wk.keyPtt"))}
        <span />
        {check("cw_invert", t("wk.invert"))}
      </>
    ) : null;

  const winkeyerFields =
    engine === "winkeyer" ? (
      <>
        {portPicker(t("wk.serialPort"))}
        <Labelled label={t("wk.baud")}>
          <select name="baud" className={INPUT} value={s.baud === 9600 ? 9600 : 1200} onChange={(e) => set({ baud: Number(e.target.value) })}>
            <option value={1200}>1200</option>
            <option value={9600}>9600</option>
          </select>
        </Labelled>
        {num("wpm", t("wk.speed"), 5, 99)}
        {num("weight", t("wk.weight"), 10, 90)}
        {num("lead_in_ms", t("wk.leadIn"), 0)}
        {num("tail_ms", t("wk.tail"), 0)}
        {num("ratio", t("wk.ratio"), 33, 66)}
        {num("farnsworth", t("wk.farnsworth"), 0, 99)}
        {num("sidetone_hz", t("wk.sidetone"), 0)}
        <Labelled label={t("wk.paddleMode")}>
          <select name="mode" className={INPUT} value={s.mode} onChange={(e) => set({ mode: e.target.value })}>
            {PADDLES.map(([v, label]) => (
              <option key={v} value={v}>
                {label}
              </option>
            ))}
          </select>
        </Labelled>
        <span />
        <span className="flex flex-wrap gap-4">
          {check("swap", t("wk.swapPaddles"))}
          {check("autospace", t("wk.autospace"))}
          {check("use_ptt", t("wk.keyPtt"))}
          {check("serial_echo", t("wk.serialEcho"))}
        </span>
        <span />
        <label className="flex items-center gap-2 text-sm" title={t("wk.traceHint")}>
          <input
            type="checkbox"
            name="wk_trace"
            checked={trace}
            onChange={(e) => {
              const on = e.target.checked;
              setTraceErr("");
              setTrace(on);
              call("SetWinkeyerTrace", on).catch((err) => {
                setTrace(!on);
                setTraceErr(errorText(err));
              });
            }}
          />
          {t("wk.trace")}
        </label>
        <ErrorLine text={traceErr} />
      </>
    ) : null;

  return (
    <div className="flex flex-col gap-3" data-keyer-settings>
      <div className="flex flex-col gap-1">
        {check("enabled", t("wk.enable"))}
        <div className="grid grid-cols-[max-content_24rem] items-center gap-x-3 gap-y-2">
          <Labelled label={t("wk.engine")}>
            <select
              name="engine"
              className={INPUT}
              value={engine}
              // The serial-line keyer keys the transmitter itself: it needs its push-to-talk.
              onChange={(e) => set(e.target.value === "serial" ? { engine: "serial", use_ptt: true } : { engine: e.target.value })}
            >
              {ENGINES.map(([v, key]) => (
                <option key={v} value={v}>
                  {t(key)}
                </option>
              ))}
              <option value="tci" disabled>
                {t("wk.engTci")}
              </option>
            </select>
          </Labelled>
        </div>
        {check("esc_clears_call", t("wk.escClears"))}
        <span title={t("wk.esmHint")}>{check("esm", t("wk.esm"))}</span>
        <p className="text-xs text-muted-foreground">{t("wk.esmHint")}</p>
      </div>
      <div className="grid grid-cols-[max-content_24rem] items-center gap-x-3 gap-y-2">
        {rigFields}
        {serialFields}
        {winkeyerFields}
      </div>
      <ErrorLine text={portsErr} />
      <fieldset className="flex flex-col gap-1 rounded border border-border p-3">
        <legend className="px-1 text-sm font-medium">{t("wk.macroTitle")}</legend>
        <p className="text-xs text-muted-foreground select-text" data-wk-macro-help>
          {t("wk.macroVars")} &lt;MY_CALL&gt; &lt;CALL&gt; &lt;STX&gt; &lt;STRX&gt; &lt;MY_NAME&gt; &lt;HIS_NAME&gt; &lt;MY_QTH&gt; &lt;GRID&gt;
          &lt;CONT_TX&gt; &lt;n&gt; — STX/STRX: {t("wk.macroCut")}; * = {t("wk.macroMyCall")}; ! = {t("wk.macroHisCall")}; &lt;LOGQSO&gt;{" "}
          {t("wk.macroLog")} "73 TU &lt;LOGQSO&gt;"
        </p>
        <table className="text-sm">
          <thead>
            <tr className="text-left text-xs text-muted-foreground">
              <th />
              <th className="font-normal">{t("wk.label")}</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {macros.map((m, i) => (
              <tr key={i} data-wk-macro-row={i + 1}>
                <td className="pr-2">F{i + 1}</td>
                <td className="pr-2">
                  <input name={`wk_label_${i + 1}`} className={`${INPUT} w-32`} value={m.label} onChange={(e) => setMacro(i, { label: e.target.value })} />
                </td>
                <td className="w-full">
                  <input
                    name={`wk_text_${i + 1}`}
                    spellCheck={false}
                    className={`${INPUT} w-full font-mono`}
                    value={m.text}
                    onChange={(e) => setMacro(i, { text: e.target.value })}
                  />
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </fieldset>
    </div>
  );
}
