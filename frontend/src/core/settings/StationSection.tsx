import { useEffect, useRef } from "react";

import { call } from "../../bridge";
import { useT } from "../i18n/LanguageProvider";
import { hasOperation } from "../../operations";
import { useDraft, useSettings } from "./context";
import { withStationInfo, type Profile, type StationInfo } from "./model";
import { ErrorLine, INPUT, Labelled } from "./ui";

/** How long the callsign and locator must rest before the station is worked out. */
export const STATION_INFO_DELAY_MS = 250;

type TextField = [key: keyof Profile, label: string, upper?: boolean];
type NumberField = [key: keyof Profile, label: string, integer: boolean];

const IDENTITY: TextField[] = [
  ["callsign", "st.callsign", true],
  ["operator", "st.operator", true],
  ["owner_callsign", "st.owner", true],
  ["op_name", "st.opName"],
  ["my_grid", "st.locator", true],
  ["my_country", "st.country"],
];
const NUMBERS: NumberField[] = [
  ["my_dxcc", "st.dxcc", true],
  ["my_cqz", "st.cqz", true],
  ["my_ituz", "st.ituz", true],
  ["my_lat", "st.lat", false],
  ["my_lon", "st.lon", false],
];
const PLACE: TextField[] = [
  ["my_state", "st.state"],
  ["my_cnty", "st.county"],
  ["my_street", "st.street"],
  ["my_postal_code", "st.postalCode"],
  ["my_city", "st.city"],
  ["my_sota_ref", "st.sota", true],
  ["my_pota_ref", "st.pota", true],
];

/** A number field's text as the profile's optional number: empty or not a number leaves it absent. */
export function numberOf(text: string, integer: boolean): number | undefined {
  const s = text.trim().replace(",", ".");
  if (s === "") return undefined;
  const n = Number(s);
  if (!Number.isFinite(n)) return undefined;
  return integer ? Math.trunc(n) : n;
}

/**
 * The active profile's station: who and where it is. Its country, entity,
 * zones and position are proposed from the callsign and the locator; rig,
 * antenna and power come from the operating tree.
 */
export function StationSection() {
  const t = useT();
  const { loadErrors } = useSettings();
  const [profile, setProfile] = useDraft<Profile>("station");
  // The first answer on a profile fills only what is empty; later ones follow the typing.
  const answered = useRef<{ id: number; count: number }>({ id: -1, count: 0 });
  const latest = useRef(profile);
  latest.current = profile;

  const callsign = profile?.callsign?.trim() ?? "";
  const locator = profile?.my_grid?.trim() ?? "";
  const id = profile?.id ?? 0;

  useEffect(() => {
    if (!callsign || !hasOperation("ComputeStationInfo")) return;
    let live = true;
    const timer = setTimeout(() => {
      call("ComputeStationInfo", callsign, locator).then(
        (info: StationInfo) => {
          const p = latest.current;
          if (!live || !p || !info) return;
          if (answered.current.id !== p.id) answered.current = { id: p.id, count: 0 };
          const first = answered.current.count === 0;
          answered.current.count += 1;
          setProfile(withStationInfo(p, info, first));
        },
        () => {},
      );
    }, STATION_INFO_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
    // Asked again only when the callsign, the locator or the profile change,
    // not at every edit of another field.
  }, [callsign, locator, id]);

  if (!profile) return <ErrorLine text={loadErrors.get("station") ?? ""} />;

  const set = (patch: Partial<Profile>) => setProfile({ ...profile, ...patch });
  const text = ([key, label, upper]: TextField) => (
    <Labelled key={String(key)} label={t(label)}>
      <input
        name={String(key)}
        autoComplete="off"
        spellCheck={false}
        value={String(profile[key] ?? "")}
        onChange={(e) => set({ [key]: e.target.value })}
        className={`${INPUT} ${upper ? "uppercase" : ""}`}
      />
    </Labelled>
  );

  return (
    <div className="flex max-w-2xl flex-col gap-4" data-station-section>
      <p className="text-xs text-muted-foreground">{t("st.hint")}</p>
      <div className="grid grid-cols-[max-content_1fr] items-center gap-x-3 gap-y-2">
        {IDENTITY.map(text)}
        {NUMBERS.map(([key, label, integer]) => (
          <NumberInput
            key={String(key)}
            name={String(key)}
            label={t(label)}
            value={profile[key] as number | undefined}
            integer={integer}
            onChange={(v) => {
              const next: Record<string, unknown> = { ...profile, [key]: v };
              if (v === undefined) delete next[key];
              setProfile(next as Profile);
            }}
          />
        ))}
        {PLACE.map(text)}
      </div>
    </div>
  );
}

/**
 * A number field that keeps what is typed (a "-" or "48." on the way) while
 * the profile holds the number it stands for.
 */
function NumberInput(props: { name: string; label: string; value: number | undefined; integer: boolean; onChange(v: number | undefined): void }) {
  const shown = props.value === undefined ? "" : String(props.value);
  const typed = useRef<string | null>(null);
  const text = typed.current !== null && numberOf(typed.current, props.integer) === props.value ? typed.current : shown;
  return (
    <Labelled label={props.label}>
      <input
        name={props.name}
        inputMode={props.integer ? "numeric" : "decimal"}
        autoComplete="off"
        value={text}
        onChange={(e) => {
          typed.current = e.target.value;
          props.onChange(numberOf(e.target.value, props.integer));
        }}
        className={`${INPUT} w-40 font-mono`}
      />
    </Labelled>
  );
}
