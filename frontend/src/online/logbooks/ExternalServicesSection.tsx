import * as Tabs from "@radix-ui/react-tabs";
import { RefreshCw } from "lucide-react";
import { useCallback, useEffect, useState, type ReactNode } from "react";

import { shownProfileName } from "../../core/shell/profileName";
import { call, errorText, on } from "../../bridge";
import { useT } from "../../core/i18n/LanguageProvider";
import { POTATokenSection } from "../../awards/pota/POTATokenSection";
import { LoTWUsersBlock } from "../../refdata/lists/ReferenceListsSettings";
import { useDraft, useSettings } from "../../core/settings/context";
import { BUTTON, ErrorLine, INPUT, Labelled, SecretField } from "../../core/settings/ui";
import {
  externalServicesPart,
  hasSecret,
  locationNames,
  shownTiming,
  timingChoices,
  toggleFlag,
  tqslPlaceholder,
  type EntryName,
  type ExternalServices,
  type SecretMember,
  type ServiceConfig,
  type TimingTab,
} from "./model";

type TabName = "qrz" | "clublog" | "hrdlog" | "eqsl" | "lotw" | "cloudlog" | "pota";
const TAB_ORDER: readonly TabName[] = ["qrz", "clublog", "hrdlog", "eqsl", "lotw", "cloudlog", "pota"];
const TAB_LABELS: Record<TabName, string> = {
  qrz: "QRZ.COM",
  clublog: "CLUB LOG",
  hrdlog: "HRDLOG.NET",
  eqsl: "EQSL",
  lotw: "LOTW",
  cloudlog: "CLOUDLOG",
  pota: "POTA",
};
const TEST_OPS: Record<EntryName, string> = {
  qrz: "TestQRZUpload",
  clublog: "TestClublogUpload",
  hrdlog: "TestHRDLogUpload",
  eqsl: "TestEQSLUpload",
  lotw: "TestLoTWUpload",
  cloudlog: "TestCloudlogUpload",
};

type TestState = { busy: true } | { busy: false; ok: boolean; text: string };

/** One plain field of an entry, callsigns in capitals as typed. */
function Field(props: {
  label: string;
  name: string;
  value: string;
  onChange(v: string): void;
  upper?: boolean;
  placeholder?: string;
}) {
  return (
    <Labelled label={props.label}>
      <input
        name={props.name}
        type="text"
        autoComplete="off"
        spellCheck={false}
        className={INPUT}
        placeholder={props.placeholder}
        value={props.value}
        onChange={(e) => props.onChange(props.upper ? e.target.value.toUpperCase() : e.target.value)}
      />
    </Labelled>
  );
}

// A hint takes the width of the two columns without widening them: a long
// text would otherwise grow the label column and push the fields away.
function Hint({ text }: { text: string }) {
  return <p className="col-span-2 w-0 min-w-full text-xs text-muted-foreground">{text}</p>;
}

/** The active profile as the banner names it. */
function useActiveProfile(): { name: string; callsign: string } | null {
  const [p, setP] = useState<{ name: string; callsign: string } | null>(null);
  useEffect(() => {
    const read = () =>
      void call("GetActiveProfile").then(
        (r) => setP({ name: String(r?.name ?? ""), callsign: String(r?.callsign ?? "") }),
        () => setP(null),
      );
    read();
    return on("profile:changed", read);
  }, []);
  return p;
}

/**
 * The "External services" section: the accounts of the online logbooks of
 * the active profile, one tab per service, each with a test that saves the
 * section first (the core tests what is stored, not what is shown).
 */
export function ExternalServicesSection() {
  const t = useT();
  const { loadErrors } = useSettings();
  const [rec, setRec] = useDraft<ExternalServices>(externalServicesPart.key);
  const profile = useActiveProfile();
  const [tab, setTab] = useState<TabName>("qrz");
  const [tests, setTests] = useState<Partial<Record<EntryName, TestState>>>({});
  const [locations, setLocations] = useState<string[]>([]);
  const [reloading, setReloading] = useState(false);

  const readLocations = useCallback(async () => setLocations(locationNames(await call("ListTQSLStationLocations"))), []);
  // A failure at opening leaves the list empty without a word.
  useEffect(() => void readLocations().catch(() => setLocations([])), [readLocations]);

  if (!rec) return <ErrorLine text={loadErrors.get(externalServicesPart.key) ?? ""} />;

  const edit = (name: EntryName, patch: Partial<ServiceConfig>) => setRec({ ...rec, [name]: { ...rec[name], ...patch } });

  const runTest = async (name: EntryName) => {
    setTests((s) => ({ ...s, [name]: { busy: true } }));
    let outcome: TestState;
    try {
      await call("SaveExternalServices", rec);
      outcome = { busy: false, ok: true, text: String(await call(TEST_OPS[name])) };
    } catch (e) {
      outcome = { busy: false, ok: false, text: errorText(e) };
    }
    setTests((s) => ({ ...s, [name]: outcome }));
  };

  const reloadLocations = async () => {
    setReloading(true);
    try {
      await readLocations();
    } catch (e) {
      setTests((s) => ({ ...s, lotw: { busy: false, ok: false, text: errorText(e) } }));
    } finally {
      setReloading(false);
    }
  };

  const testRow = (name: EntryName, disabled = false) => {
    const st = tests[name];
    return (
      <div className="col-span-2 flex items-center gap-3 pt-2" data-test-row={name}>
        <button type="button" className={BUTTON} disabled={disabled || st?.busy === true} onClick={() => void runTest(name)} data-test-connection={name}>
          {st?.busy ? t("ext.testing") : t("ext.test")}
        </button>
        {st && !st.busy && (
          <span role={st.ok ? "status" : "alert"} className={`text-xs select-text ${st.ok ? "text-success" : "text-danger"}`} data-test-result={st.ok ? "ok" : "error"}>
            {st.text}
          </span>
        )}
      </div>
    );
  };

  const autoRow = (name: TimingTab) => (
    <>
      <label className="col-span-2 flex items-center gap-2 text-sm">
        <input type="checkbox" name={`${name}_auto_upload`} checked={rec[name].auto_upload} onChange={(e) => edit(name, { auto_upload: e.target.checked })} />
        {t("ext.autoUpload")}
      </label>
      <Labelled label={t("ext.timing")}>
        <select name={`${name}_upload_mode`} className={INPUT} value={shownTiming(name, rec[name].upload_mode)} onChange={(e) => edit(name, { upload_mode: e.target.value })}>
          {timingChoices(name).map((m) => (
            <option key={m} value={m}>
              {t(`ext.timing.${m}`)}
            </option>
          ))}
        </select>
      </Labelled>
    </>
  );

  const secret = (name: EntryName, key: SecretMember, label: string, placeholder?: string) => (
    <Labelled label={label}>
      <SecretField
        name={`${name}_${key}`}
        value={rec[name][key]}
        stored={rec[name][`${key}_set`] === true}
        clearing={rec[name][`${key}_clear`] === true}
        placeholder={placeholder}
        onChange={(v) => edit(name, { [key]: v, [`${key}_clear`]: false })}
        onClear={() => edit(name, { [key]: "", [`${key}_clear`]: true })}
      />
    </Labelled>
  );

  const f = (name: EntryName, key: keyof ServiceConfig, label: string, opts: { upper?: boolean; placeholder?: string } = {}) => (
    <Field
      label={label}
      name={`${name}_${key}`}
      value={String(rec[name][key] ?? "")}
      onChange={(v) => edit(name, { [key]: v })}
      {...opts}
    />
  );

  const grid = (children: ReactNode) => <div className="grid grid-cols-[max-content_24rem] items-center gap-x-3 gap-y-2">{children}</div>;
  const lotw = rec.lotw;
  const flag = (letter: "N" | "R", label: string) => (
    <label className="flex items-center gap-2 text-sm">
      <input
        type="checkbox"
        name={`lotw_flag_${letter}`}
        checked={lotw.upload_flags.includes(letter)}
        onChange={(e) => edit("lotw", { upload_flags: toggleFlag(lotw.upload_flags, letter, e.target.checked) })}
      />
      {label}
    </label>
  );

  const panels: Record<TabName, ReactNode> = {
    qrz: grid(
      <>
        {secret("qrz", "api_key", t("ext.apiKey"), "XXXX-XXXX-XXXX-XXXX")}
        {f("qrz", "force_station_callsign", t("ext.forceCall"), { upper: true, placeholder: t("ext.optional") })}
        {autoRow("qrz")}
        {testRow("qrz", !hasSecret(rec.qrz, "api_key"))}
      </>,
    ),
    clublog: grid(
      <>
        {f("clublog", "email", t("ext.accountEmail"))}
        {secret("clublog", "password", t("ext.password"))}
        {f("clublog", "callsign", t("ext.logbookCall"), { upper: true, placeholder: t("ext.defaultsToProfile") })}
        {autoRow("clublog")}
        {testRow("clublog")}
      </>,
    ),
    hrdlog: grid(
      <>
        {f("hrdlog", "callsign", t("ext.stationCall"), { upper: true, placeholder: t("ext.defaultsToProfile") })}
        {secret("hrdlog", "code", t("ext.uploadCode"))}
        <Hint text={t("ext.hrdlogHint")} />
        {autoRow("hrdlog")}
        {testRow("hrdlog")}
      </>,
    ),
    eqsl: grid(
      <>
        {f("eqsl", "username", t("ext.eqslUser"), { upper: true })}
        {secret("eqsl", "password", t("ext.password"))}
        {f("eqsl", "qth_nickname", t("ext.qthNickname"), { placeholder: t("ext.qthNicknamePlaceholder") })}
        <Hint text={t("ext.qthNicknameHint")} />
        {autoRow("eqsl")}
        {testRow("eqsl")}
      </>,
    ),
    lotw: (
      <div className="flex flex-col gap-4">
        {grid(
          <>
            {f("lotw", "username", t("ext.lotwUser"))}
            {secret("lotw", "password", t("ext.lotwPassword"))}
            {f("lotw", "tqsl_path", t("ext.tqslPath"), { placeholder: tqslPlaceholder(navigator.userAgent) })}
            <Labelled label={t("ext.stationLocation")}>
              <span className="flex gap-2">
                <select
                  name="lotw_station_location"
                  className={`${INPUT} min-w-0 flex-1`}
                  value={lotw.station_location}
                  onChange={(e) => edit("lotw", { station_location: e.target.value })}
                >
                  {locations.length === 0 ? (
                    <option value="" disabled>
                      {t("ext.noLocations")}
                    </option>
                  ) : (
                    <>
                      <option value="">{t("ext.pickLocation")}</option>
                      {locations.map((n) => (
                        <option key={n} value={n}>
                          {n}
                        </option>
                      ))}
                    </>
                  )}
                </select>
                <button
                  type="button"
                  className={BUTTON}
                  title={t("ext.reloadLocations")}
                  aria-label={t("ext.reloadLocations")}
                  disabled={reloading}
                  onClick={() => void reloadLocations()}
                  data-reload-locations
                >
                  <RefreshCw size={14} aria-hidden="true" className={reloading ? "animate-spin" : ""} />
                </button>
              </span>
            </Labelled>
            {f("lotw", "force_station_callsign", t("ext.forceCall"), { upper: true })}
            <Hint text={t("ext.lotwForceHint")} />
            {secret("lotw", "key_password", t("ext.keyPassword"), t("ext.keyPasswordPlaceholder"))}
            <Labelled label={t("ext.unsent")}>
              <span className="flex gap-4">
                {flag("N", t("ext.flagN"))}
                {flag("R", t("ext.flagR"))}
              </span>
            </Labelled>
            <Hint text={t("ext.unsentHint")} />
            <label className="col-span-2 flex items-center gap-2 text-sm">
              <input
                type="checkbox"
                name="lotw_auto_upload"
                checked={lotw.auto_upload}
                onChange={(e) => edit("lotw", { auto_upload: e.target.checked, upload_mode: "on_close" })}
              />
              {t("ext.autoOnClose")}
            </label>
            {testRow("lotw")}
          </>,
        )}
        <LoTWUsersBlock />
      </div>
    ),
    cloudlog: grid(
      <>
        {f("cloudlog", "url", t("ext.instanceURL"), { placeholder: "http://192.168.1.10/cloudlog" })}
        {secret("cloudlog", "api_key", t("ext.apiKey"), t("ext.cloudlogKeyPlaceholder"))}
        {f("cloudlog", "station_id", t("ext.stationID"), { placeholder: "1" })}
        <Hint text={t("ext.cloudlogHint")} />
        {autoRow("cloudlog")}
        {testRow("cloudlog")}
      </>,
    ),
    pota: <POTATokenSection />,
  };

  return (
    <div className="flex max-w-3xl flex-col gap-3" data-external-services>
      <p className="text-xs text-muted-foreground">{t("ext.intro")}</p>
      {/* Until the active profile has answered there is no name to show; an empty banner would read as "no profile". */}
      {profile && (
        <p className="rounded border border-info-border bg-info-muted px-3 py-2 text-sm text-info-muted-foreground" data-profile-banner>
          {t("ext.savedFor")} <strong>{shownProfileName(t, profile.name)}</strong>
          {profile.callsign ? ` (${profile.callsign})` : ""} {t("ext.switchProfiles")}
        </p>
      )}
      <label className="flex items-start gap-2 text-sm">
        <input type="checkbox" name="delete_remote" className="mt-1" checked={rec.delete_remote} onChange={(e) => setRec({ ...rec, delete_remote: e.target.checked })} />
        <span>
          {t("ext.deleteRemote")}
          <span className="block text-xs text-muted-foreground">{t("ext.deleteRemoteHint")}</span>
        </span>
      </label>
      <Tabs.Root value={tab} onValueChange={(v) => setTab(v as TabName)}>
        <Tabs.List className="mb-3 flex flex-wrap gap-1 border-b border-border" aria-label={t("sec.externalServices")}>
          {TAB_ORDER.map((id) => (
            <Tabs.Trigger
              key={id}
              value={id}
              data-ext-tab={id}
              className="rounded-t border border-b-0 border-transparent px-3 py-1 text-xs font-semibold text-muted-foreground data-[state=active]:border-border data-[state=active]:bg-background data-[state=active]:text-foreground"
            >
              {TAB_LABELS[id]}
            </Tabs.Trigger>
          ))}
        </Tabs.List>
        {TAB_ORDER.map((id) => (
          <Tabs.Content key={id} value={id} data-ext-panel={id}>
            {panels[id]}
          </Tabs.Content>
        ))}
      </Tabs.Root>
    </div>
  );
}
