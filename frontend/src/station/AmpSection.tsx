// The Preferences' "Amplifier" section: one panel per amplifier of the
// list, saved with the dialog; under each enabled, saved entry a status
// card polled every second.
import { useT } from "../core/i18n/LanguageProvider";
import { useDraft, useSettings } from "../core/settings/context";
import { useSerialPorts } from "../core/settings/serialPorts";
import { BUTTON, ErrorLine, INPUT, Labelled } from "../core/settings/ui";
import { AmpCardBody } from "./AmpCard";
import {
  BROADCAST_CHOICES,
  brandOf,
  MODELS,
  newAmp,
  useAmpStatuses,
  withBrand,
  withModel,
  type AmpConfig,
  type AmpStatus,
  type Brand,
} from "./amps";

const SECTION_POLL_MS = 1000;

/** A whole number typed in a field; blank or not a number gives `blank`, and it is kept at `min` or more. */
export function wholeOr(text: string, blank: number, min = 0): number {
  const n = Math.trunc(Number(text));
  if (text.trim() === "" || !Number.isFinite(n)) return blank;
  return Math.max(min, n);
}

function PortField({ value, ports, name, onChange, onRefresh }: { value: string; ports: string[]; name: string; onChange(v: string): void; onRefresh(): void }) {
  const t = useT();
  return (
    <span className="flex items-center gap-2">
      <input
        name={name}
        list={`${name}-choices`}
        className={INPUT}
        autoComplete="off"
        spellCheck={false}
        placeholder={t("amp.noPort")}
        value={value}
        onChange={(e) => onChange(e.target.value)}
      />
      <datalist id={`${name}-choices`}>
        {ports.map((p) => (
          <option key={p} value={p} />
        ))}
      </datalist>
      <button type="button" className={BUTTON} data-refresh-ports onClick={onRefresh} title={t("amp.refreshPorts")}>
        ↻
      </button>
    </span>
  );
}

function NumberField({ name, value, blank, min, onChange }: { name: string; value: number; blank: number; min?: number; onChange(v: number): void }) {
  return (
    <input
      name={name}
      type="number"
      className={INPUT}
      defaultValue={String(value)}
      key={`${name}:${value}`}
      onBlur={(e) => onChange(wholeOr(e.target.value, blank, min))}
    />
  );
}

function AmpPanel({
  amp,
  index,
  ports,
  status,
  onChange,
  onRemove,
  onRefreshPorts,
  refreshStatus,
}: {
  amp: AmpConfig;
  index: number;
  ports: string[];
  status: AmpStatus | undefined;
  onChange(a: AmpConfig): void;
  onRemove(): void;
  onRefreshPorts(): void;
  refreshStatus(): void;
}) {
  const t = useT();
  const brand = brandOf(amp.type);
  const set = <K extends keyof AmpConfig>(k: K, v: AmpConfig[K]) => onChange({ ...amp, [k]: v });
  const serial = brand !== "pgxl" && amp.transport === "serial";
  const n = (field: string) => `amp${index}_${field}`;
  return (
    <fieldset className="flex flex-col gap-2 rounded border border-border p-2" data-amp-panel={index}>
      <div className="flex items-center gap-2">
        <label className="flex items-center gap-1 text-sm">
          <input type="checkbox" name={n("enabled")} checked={amp.enabled} onChange={(e) => set("enabled", e.target.checked)} />
          {t("amp.enabled")}
        </label>
        <input
          name={n("name")}
          className={`${INPUT} flex-1`}
          placeholder={t("amp.namePlaceholder")}
          value={amp.name}
          onChange={(e) => set("name", e.target.value)}
        />
        <button type="button" className={BUTTON} data-amp-remove={index} onClick={onRemove}>
          {t("amp.remove")}
        </button>
      </div>
      <div className="grid grid-cols-[auto_1fr] items-center gap-x-3 gap-y-1">
        <Labelled label={t("amp.brand")}>
          <select name={n("brand")} className={INPUT} value={brand} onChange={(e) => onChange(withBrand(amp, e.target.value as Brand))}>
            <option value="pgxl">PowerGenius</option>
            <option value="spe">SPE</option>
            <option value="acom">ACOM</option>
          </select>
        </Labelled>
        <Labelled label={t("amp.model")}>
          <select name={n("type")} className={INPUT} value={amp.type} onChange={(e) => onChange(withModel(amp, e.target.value))}>
            {MODELS[brand].some((m) => m.type === amp.type) ? null : <option value={amp.type}>{amp.type}</option>}
            {MODELS[brand].map((m) => (
              <option key={m.type} value={m.type}>
                {m.label}
              </option>
            ))}
          </select>
        </Labelled>
        {brand !== "pgxl" && (
          <Labelled label={t("amp.connection")}>
            <select name={n("transport")} className={INPUT} value={serial ? "serial" : "tcp"} onChange={(e) => set("transport", e.target.value)}>
              <option value="serial">{t("amp.serial")}</option>
              <option value="tcp">{t("amp.tcp")}</option>
            </select>
          </Labelled>
        )}
        {serial ? (
          <>
            <Labelled label={t("amp.comPort")}>
              <PortField name={n("com_port")} value={amp.com_port} ports={ports} onChange={(v) => set("com_port", v)} onRefresh={onRefreshPorts} />
            </Labelled>
            <Labelled label={t("amp.baud")}>
              <NumberField name={n("baud")} value={amp.baud} blank={115200} min={1200} onChange={(v) => set("baud", v)} />
            </Labelled>
          </>
        ) : (
          <>
            <Labelled label={t("amp.host")}>
              <input name={n("host")} className={INPUT} autoComplete="off" value={amp.host} onChange={(e) => set("host", e.target.value)} />
            </Labelled>
            <Labelled label={t("amp.port")}>
              <NumberField name={n("port")} value={amp.port} blank={9008} min={1} onChange={(v) => set("port", v)} />
            </Labelled>
          </>
        )}
        {brand !== "pgxl" && (
          <label className="col-span-2 flex items-center gap-2 text-sm">
            <input type="checkbox" name={n("freq_out")} checked={amp.freq_out} onChange={(e) => set("freq_out", e.target.checked)} />
            {t("amp.bandFollow")}
          </label>
        )}
        {brand !== "pgxl" && amp.freq_out && (
          <>
            <Labelled label={t("amp.bandFollowPort")}>
              <PortField name={n("freq_com_port")} value={amp.freq_com_port} ports={ports} onChange={(v) => set("freq_com_port", v)} onRefresh={onRefreshPorts} />
            </Labelled>
            <Labelled label={t("amp.baud")}>
              <NumberField name={n("freq_baud")} value={amp.freq_baud} blank={9600} min={1} onChange={(v) => set("freq_baud", v)} />
            </Labelled>
            <Labelled label={t("amp.broadcast")}>
              <select name={n("freq_broadcast_ms")} className={INPUT} value={amp.freq_broadcast_ms} onChange={(e) => set("freq_broadcast_ms", Number(e.target.value))}>
                {BROADCAST_CHOICES.map((ms) => (
                  <option key={ms} value={ms}>
                    {ms === 0 ? t("amp.broadcastNone") : t("amp.broadcastEvery", { ms })}
                  </option>
                ))}
              </select>
            </Labelled>
          </>
        )}
      </div>
      {amp.enabled && amp.id && status && (
        <div className="rounded border border-border bg-card" data-amp-section-status={amp.id}>
          <AmpCardBody amp={status} refresh={refreshStatus} />
        </div>
      )}
    </fieldset>
  );
}

export function AmpSection() {
  const t = useT();
  const { loadErrors } = useSettings();
  const [list, setList] = useDraft<AmpConfig[]>("pgxl");
  const { ports, error: portsErr, refresh: listPorts } = useSerialPorts();
  const [statuses, refresh] = useAmpStatuses(SECTION_POLL_MS);


  if (!list) return <ErrorLine text={loadErrors.get("pgxl") ?? ""} />;
  const byId = new Map(statuses.map((s) => [s.id, s]));
  return (
    <div className="flex flex-col gap-3" data-amp-section>
      {list.length === 0 && <p className="text-sm text-muted-foreground">{t("amp.none")}</p>}
      {list.map((amp, i) => (
        <AmpPanel
          key={i}
          amp={amp}
          index={i}
          ports={ports}
          status={byId.get(amp.id)}
          onChange={(a) => setList(list.map((x, j) => (j === i ? a : x)))}
          onRemove={() => setList(list.filter((_, j) => j !== i))}
          onRefreshPorts={() => void listPorts()}
          refreshStatus={refresh}
        />
      ))}
      <ErrorLine text={portsErr} />
      <button type="button" className={`${BUTTON} self-start`} data-amp-add onClick={() => setList([...list, newAmp()])}>
        {t("amp.add")}
      </button>
    </div>
  );
}
