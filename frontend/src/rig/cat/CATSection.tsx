import { useEffect, useState, type ReactNode } from "react";

import { call, errorText, on } from "../../bridge";
import { useT } from "../../core/i18n/LanguageProvider";
import { localGet, localSet } from "../../core/prefs/storage";
import { useDraft, useSettings } from "../../core/settings/context";
import { useSerialPorts } from "../../core/settings/serialPorts";
import { BUTTON, ClearSecret, ErrorLine, INPUT, Labelled } from "../../core/settings/ui";
import {
  addressHex,
  BACKENDS,
  BAUDS,
  DIGITAL_MODES,
  hasTiming,
  hasTrace,
  ICOM_MODELS,
  modelOfAddress,
  parseAddress,
  stepped,
  type CATSettings,
} from "./catSettings";
import { radioLine, radiosOf, type FlexRadio } from "./flex";
import { MODE_BEFORE_FREQ_KEY } from "./rig";

type Key = keyof CATSettings;

/** The "CAT interface" section: the backend and only its own fields. */
export function CATSection() {
  const t = useT();
  const { loadErrors, reload } = useSettings();
  const [s, setS] = useDraft<CATSettings>("cat");
  const { ports, error: portsErr, refresh: listPorts } = useSerialPorts();
  const [trace, setTrace] = useState(false);
  const [fieldErr, setFieldErr] = useState<Partial<Record<Key, string>>>({});
  const [modeFirst, setModeFirst] = useState(() => localGet(MODE_BEFORE_FREQ_KEY) === "1");

  useEffect(() => {
    call("CIVTraceEnabled").then((v) => setTrace(v === true), () => {});
    // Another profile has other CAT settings.
    return on("profile:changed", () => void reload(["cat"]));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  if (!s) return <ErrorLine text={loadErrors.get("cat") ?? ""} />;

  const set = <K extends Key>(k: K, v: CATSettings[K]) => setS({ ...s, [k]: v });
  // A number field: the typed text must be a number; it is kept within its range.
  const num = (k: Key, text: string, min: number, max: number, step = 1) => {
    const v = stepped(text, min, max, step);
    setFieldErr((e) => ({ ...e, [k]: v === null ? t("cat.notNumber") : "" }));
    if (v !== null) set(k, v as never);
  };
  const numberInput = (k: Key, min: number, max: number, step = 1) => (
    <span className="flex flex-col">
      <input
        name={k}
        type="number"
        min={min}
        max={max}
        step={step}
        className={INPUT}
        defaultValue={String(s[k])}
        key={`${k}:${String(s[k])}`}
        onBlur={(e) => num(k, e.target.value, min, max, step)}
      />
      <ErrorLine text={fieldErr[k] ?? ""} />
    </span>
  );
  const text = (k: Key, placeholder = "") => (
    <input name={k} className={INPUT} autoComplete="off" placeholder={placeholder} value={String(s[k] ?? "")} onChange={(e) => set(k, e.target.value as never)} />
  );
  const check = (k: Key, label: string) => (
    <label className="col-span-2 flex items-center gap-2 text-sm">
      <input type="checkbox" name={k} checked={s[k] === true} onChange={(e) => set(k, e.target.checked as never)} />
      {label}
    </label>
  );
  // A port is chosen from the list or typed (an adapter's link under
  // /dev/serial/by-id, a virtual port the list cannot know).
  const portChoice = (k: "xiegu_port" | "yaesu_port" | "kenwood_port" | "icom_port") => (
    <span className="flex items-center gap-2">
      <input
        name={k}
        list={`${k}-choices`}
        className={INPUT}
        autoComplete="off"
        spellCheck={false}
        placeholder={t("cat.noPort")}
        value={String(s[k] ?? "")}
        onChange={(e) => set(k, e.target.value)}
      />
      <datalist id={`${k}-choices`}>
        {ports.map((p) => (
          <option key={p} value={p} />
        ))}
      </datalist>
      <button type="button" className={BUTTON} data-refresh-ports onClick={() => void listPorts()} title={t("cat.refreshPorts")}>
        ↻
      </button>
    </span>
  );
  const baudChoice = (k: "xiegu_baud" | "yaesu_baud" | "kenwood_baud" | "icom_baud") => (
    <select name={k} className={INPUT} value={s[k]} onChange={(e) => set(k, Number(e.target.value))}>
      {[...new Set([s[k], ...BAUDS])].map((b) => (
        <option key={b} value={b}>
          {b}
        </option>
      ))}
    </select>
  );
  const addressField = (k: "icom_addr" | "xiegu_addr") => <AddressField value={s[k]} onChange={(v) => set(k, v)} name={k} />;

  const fields: Record<string, ReactNode> = {
    omnirig: (
      <>
        <Labelled label={t("cat.rig")}>
          <select name="omnirig_rig" className={INPUT} value={s.omnirig_rig} onChange={(e) => set("omnirig_rig", Number(e.target.value))}>
            <option value={1}>Rig 1</option>
            <option value={2}>Rig 2</option>
          </select>
        </Labelled>
        <Labelled label={t("cat.vfo")}>
          <select name="omnirig_vfo" className={INPUT} value={s.omnirig_vfo} onChange={(e) => set("omnirig_vfo", e.target.value)}>
            <option value="">{t("cat.vfoReported")}</option>
            <option value="A">{t("cat.vfoA")}</option>
            <option value="B">{t("cat.vfoB")}</option>
          </select>
        </Labelled>
      </>
    ),
    flex: (
      <>
        <Labelled label={t("cat.host")}>{text("flex_host", t("cat.discover"))}</Labelled>
        <Labelled label={t("cat.port")}>{numberInput("flex_port", 1, 65535)}</Labelled>
        <FlexDetect onPick={(r) => setS({ ...s, flex_host: r.ip, flex_port: r.port })} />
        {check("flex_spots", t("cat.flexSpots"))}
        {check("flex_decode_spots", t("cat.flexDecodeSpots"))}
        <Labelled label={t("cat.flexDecodeSecs")}>{numberInput("flex_decode_secs", 10, 3600)}</Labelled>
      </>
    ),
    yaesu: (
      <>
        <Labelled label={t("cat.serialPort")}>{portChoice("yaesu_port")}</Labelled>
        <Labelled label={t("cat.baud")}>{baudChoice("yaesu_baud")}</Labelled>
      </>
    ),
    kenwood: (
      <>
        <Labelled label={t("cat.serialPort")}>{portChoice("kenwood_port")}</Labelled>
        <Labelled label={t("cat.baud")}>{baudChoice("kenwood_baud")}</Labelled>
        <Labelled label={t("cat.bridge")}>{text("kenwood_host", t("cat.hostPort"))}</Labelled>
      </>
    ),
    xiegu: (
      <>
        <Labelled label={t("cat.serialPort")}>{portChoice("xiegu_port")}</Labelled>
        <Labelled label={t("cat.baud")}>{baudChoice("xiegu_baud")}</Labelled>
        <Labelled label={t("cat.civAddress")}>{addressField("xiegu_addr")}</Labelled>
      </>
    ),
    icom: (
      <>
        <Labelled label={t("cat.serialPort")}>{portChoice("icom_port")}</Labelled>
        <Labelled label={t("cat.baud")}>{baudChoice("icom_baud")}</Labelled>
        <IcomModel value={s.icom_addr} onChange={(v) => set("icom_addr", v)} />
      </>
    ),
    "icom-net": (
      <>
        <Labelled label={t("cat.host")}>{text("icom_net_host")}</Labelled>
        <Labelled label={t("cat.user")}>{text("icom_net_user")}</Labelled>
        <Labelled label={t("cat.password")}>
          <span className="flex gap-2">
            <input
              name="icom_net_pass"
              type="password"
              className={`${INPUT} min-w-0 flex-1`}
              autoComplete="new-password"
              placeholder={
                s.icom_net_pass_clear ? t("secret.cleared") : s.icom_net_pass_stored ? t("cat.passwordStored") : t("cat.passwordNone")
              }
              value={s.icom_net_pass}
              onChange={(e) => setS({ ...s, icom_net_pass: e.target.value, icom_net_pass_clear: false })}
            />
            {s.icom_net_pass_stored && (
              <ClearSecret
                name="icom_net_pass"
                pending={s.icom_net_pass_clear === true}
                onClear={() => setS({ ...s, icom_net_pass: "", icom_net_pass_clear: true })}
              />
            )}
          </span>
        </Labelled>
        <IcomModel value={s.icom_addr} onChange={(v) => set("icom_addr", v)} />
        {check("icom_net_audio", t("cat.netAudio"))}
      </>
    ),
    tci: (
      <>
        <Labelled label={t("cat.host")}>{text("tci_host")}</Labelled>
        <Labelled label={t("cat.port")}>{numberInput("tci_port", 1, 65535)}</Labelled>
        {check("tci_spots", t("cat.tciSpots"))}
      </>
    ),
  };

  return (
    <div className="flex flex-col gap-3" data-cat-section>
      <label className="flex items-center gap-2 text-sm">
        <input type="checkbox" name="enabled" checked={s.enabled} onChange={(e) => set("enabled", e.target.checked)} />
        {t("cat.enabled")}
      </label>
      <div className="grid grid-cols-[max-content_18rem] items-center gap-x-3 gap-y-2">
        <Labelled label={t("cat.backend")}>
          <select name="backend" className={INPUT} value={s.backend} onChange={(e) => set("backend", e.target.value)}>
            {BACKENDS.map(([id, label]) => (
              <option key={id} value={id}>
                {t(label)}
              </option>
            ))}
          </select>
        </Labelled>
        {fields[s.backend]}
        {hasTiming(s.backend) && (
          <>
            <Labelled label={t("cat.pollMs")}>{numberInput("poll_ms", 50, 2000, 50)}</Labelled>
            <Labelled label={t("cat.delayMs")}>{numberInput("delay_ms", 0, 500, 10)}</Labelled>
          </>
        )}
        <Labelled label={t("cat.digitalDefault")}>
          <select name="digital_default" className={INPUT} value={s.digital_default} onChange={(e) => set("digital_default", e.target.value)}>
            {[...new Set([s.digital_default, ...DIGITAL_MODES])].map((m) => (
              <option key={m} value={m}>
                {m}
              </option>
            ))}
          </select>
        </Labelled>
        {check("share_enabled", t("cat.share"))}
        {s.share_enabled && <Labelled label={t("cat.sharePort")}>{numberInput("share_port", 1, 65535)}</Labelled>}
        {s.share_enabled && check("share_network", t("cat.shareNetwork"))}
        {s.share_enabled && s.share_network && (
          <Labelled label={t("cat.shareAllow")}>{text("share_allow", t("cat.shareAllowAny"))}</Labelled>
        )}
        {hasTrace(s.backend) && (
          <label className="col-span-2 flex items-center gap-2 text-sm">
            <input
              type="checkbox"
              name="civ_trace"
              checked={trace}
              onChange={(e) => {
                const on = e.target.checked;
                setTrace(on);
                call("SetCIVTrace", on).catch(() => setTrace(!on));
              }}
            />
            {t("cat.trace")}
          </label>
        )}
        {s.backend === "omnirig" && (
          <label className="col-span-2 flex items-center gap-2 text-sm">
            <input
              type="checkbox"
              name="mode_before_freq"
              checked={modeFirst}
              onChange={(e) => {
                setModeFirst(e.target.checked);
                localSet(MODE_BEFORE_FREQ_KEY, e.target.checked ? "1" : "0");
              }}
            />
            {t("cat.modeBeforeFreq")}
          </label>
        )}
      </div>
      <ErrorLine text={portsErr} />
    </div>
  );
}

/** The Icom model list, which sets the CI-V address, and the address itself. */
function IcomModel({ value, onChange }: { value: number; onChange(v: number): void }) {
  const t = useT();
  const [other, setOther] = useState(() => modelOfAddress(value) === "");
  const model = other ? "" : modelOfAddress(value);
  return (
    <>
      <Labelled label={t("cat.model")}>
        <select
          name="icom_model"
          className={INPUT}
          value={model}
          onChange={(e) => {
            const a = ICOM_MODELS.find(([m]) => m === e.target.value)?.[1];
            setOther(a === undefined);
            if (a !== undefined) onChange(a);
          }}
        >
          {ICOM_MODELS.map(([m]) => (
            <option key={m} value={m}>
              {m}
            </option>
          ))}
          <option value="">{t("cat.otherAddress")}</option>
        </select>
      </Labelled>
      <Labelled label={t("cat.civAddress")}>
        <AddressField name="icom_addr" value={value} onChange={onChange} disabled={!other} />
      </Labelled>
    </>
  );
}

/** A CI-V address typed as two hexadecimal digits; other text is refused with a message. */
function AddressField({ name, value, onChange, disabled }: { name: string; value: number; onChange(v: number): void; disabled?: boolean }) {
  const t = useT();
  const [draft, setDraft] = useState(addressHex(value));
  const [err, setErr] = useState("");
  useEffect(() => setDraft(addressHex(value)), [value]);
  return (
    <span className="flex flex-col">
      <span className="flex items-center gap-1">
        <span className="text-sm text-muted-foreground">0x</span>
        <input
          name={name}
          className={`${INPUT} w-16 font-mono`}
          maxLength={2}
          disabled={disabled}
          value={draft}
          onChange={(e) => {
            setDraft(e.target.value);
            const v = parseAddress(e.target.value);
            setErr(v === null ? t("cat.badAddress") : "");
            if (v !== null) onChange(v);
          }}
        />
      </span>
      <ErrorLine text={err} />
    </span>
  );
}

/**
 * "Detect radios": the core listens for the FlexRadios' announcements on
 * the LAN for a moment; a click on a radio found fills host and port.
 */
function FlexDetect({ onPick }: { onPick(r: FlexRadio): void }) {
  const t = useT();
  const [busy, setBusy] = useState(false);
  const [found, setFound] = useState<FlexRadio[] | null>(null);
  const [err, setErr] = useState("");
  const detect = async () => {
    setBusy(true);
    setErr("");
    setFound(null);
    try {
      setFound(radiosOf(await call("DiscoverFlexRadios")));
    } catch (e) {
      setErr(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="col-span-2 flex flex-col gap-1" data-flex-detect>
      <span className="flex items-center gap-2">
        <button type="button" className={BUTTON} disabled={busy} onClick={() => void detect()}>
          {busy ? t("cat.detecting") : t("cat.detect")}
        </button>
        <span className="text-xs text-muted-foreground">{t("cat.detectNote")}</span>
      </span>
      {found && found.length === 0 && <p className="text-xs text-muted-foreground">{t("cat.noRadio")}</p>}
      {found && found.length > 0 && (
        <ul className="flex flex-col">
          {found.map((r) => (
            <li key={r.ip}>
              <button type="button" className="text-left text-sm hover:underline" data-flex-radio={r.ip} onClick={() => onPick(r)}>
                {radioLine(r)}
              </button>
            </li>
          ))}
        </ul>
      )}
      <ErrorLine text={err} />
    </div>
  );
}
