import { useEffect, useState, type ReactNode } from "react";

import { call } from "../../bridge";
import { formatDate, type DateFormat } from "../../dates";
import { useT } from "../i18n/LanguageProvider";
import { storePref } from "../prefs/mirror";
import { localGet } from "../prefs/storage";
import { useTheme } from "../theme/ThemeProvider";
import { SWATCHES, THEME_CHOICES, type ThemeChoice } from "../theme/themes";
import { useDateFormat } from "../shell/DateFormatProvider";
import { LanguageButtons } from "../shell/LanguageDialog";
import { loadPanes, PANE_KEYS, paneChoices } from "../shell/panes";
import { ReferenceListsSettings } from "../../refdata/lists/ReferenceListsSettings";
import { PassphraseSection } from "../shell/PassphraseSection";
import { TelemetrySwitch } from "../shell/TelemetrySwitch";
import { useSettings } from "./context";

export function Field({ label, hint, children }: { label: string; hint?: string; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-2">
      <h4 className="text-sm font-semibold">{label}</h4>
      {hint && <p className="text-xs text-muted-foreground">{hint}</p>}
      {children}
    </section>
  );
}

// Switches of the General section: the key, and whether it is on unless
// stored "0" (true) or off unless stored "1" (false).
const SWITCHES: [key: string, label: string, onByDefault: boolean][] = [
  ["karvex.autofocusWB", "gen.autofocusWB", true],
  ["karvex.showBeamOnMap", "gen.showBeamOnMap", true],
  ["karvex.startEqualsEnd", "gen.startEqualsEnd", false],
  ["karvex.showQsoRate", "gen.showQsoRate", false],
  ["karvex.lookupOnBlur", "gen.lookupOnBlur", false],
  ["karvex.groupDigitalSlots", "gen.groupDigitalSlots", false],
  ["karvex.checkUpdates", "gen.checkUpdates", true],
];

export function switchOn(stored: string | null, onByDefault: boolean): boolean {
  return onByDefault ? stored !== "0" : stored === "1";
}

function Switch({ prefKey, label, onByDefault }: { prefKey: string; label: string; onByDefault: boolean }) {
  const t = useT();
  const [on, setOn] = useState(() => switchOn(localGet(prefKey), onByDefault));
  return (
    <label className="flex items-start gap-2 text-sm">
      <input
        type="checkbox"
        className="mt-0.5 accent-primary"
        checked={on}
        data-pref={prefKey}
        onChange={(e) => {
          setOn(e.target.checked);
          void storePref(prefKey, e.target.checked ? "1" : "0");
        }}
      />
      <span>
        {t(label)} <span className="text-xs text-muted-foreground">{t(`${label}Hint`)}</span>
      </span>
    </label>
  );
}

const DATE_EXAMPLE = "2026-07-30T14:25:00Z";

export function GeneralSection() {
  const t = useT();
  const { catBackend, onPanesChanged } = useSettings();
  const { choice, pick } = useTheme();
  const { format, setFormat } = useDateFormat();
  const [panes, setPanes] = useState<{ left: string; right: string } | null>(null);

  useEffect(() => {
    let live = true;
    void loadPanes(catBackend).then((p) => live && setPanes(p));
    return () => {
      live = false;
    };
  }, [catBackend]);

  if (!panes) return <p className="text-sm text-muted-foreground">{t("settings.loading")}</p>;

  const choices = paneChoices(catBackend)
    .map((id) => ({ id, label: t(`gen.pane.${id}`) }))
    .sort((a, b) => a.label.localeCompare(b.label));
  const choosePane = (side: "left" | "right", id: string) => {
    setPanes({ ...panes, [side]: id });
    // Stored at once: the pane choice has no "Save" of its own.
    void call("SetUIPref", PANE_KEYS[side], id)
      .then(onPanesChanged)
      .catch(() => {});
  };
  const dateFormats: [DateFormat, string][] = [
    ["iso", "gen.dateIso"],
    ["fr", "gen.dateFr"],
    ["us", "gen.dateUs"],
  ];

  return (
    <div className="flex flex-col gap-6">
      <Field label={t("gen.language")}>
        <LanguageButtons />
      </Field>
      <Field label={t("gen.dateDisplay")}>
        <div className="flex gap-2" role="radiogroup" aria-label={t("gen.dateDisplay")}>
          {dateFormats.map(([f, label]) => (
            <button
              key={f}
              type="button"
              role="radio"
              aria-checked={format === f}
              data-date-format={f}
              onClick={() => setFormat(f)}
              className="flex flex-col items-start rounded-md border border-border px-3 py-1.5 text-sm hover:bg-accent aria-checked:border-primary aria-checked:bg-accent"
            >
              <span>{t(label)}</span>
              <span className="font-mono text-xs text-muted-foreground">{formatDate(DATE_EXAMPLE, f)}</span>
            </button>
          ))}
        </div>
      </Field>
      <Field label={t("gen.theme")}>
        <div className="grid max-w-md grid-cols-2 gap-1" role="radiogroup" aria-label={t("gen.theme")}>
          {THEME_CHOICES.map((c: ThemeChoice) => (
            <button
              key={c}
              type="button"
              role="radio"
              aria-checked={choice === c}
              data-theme-choice={c}
              onClick={() => pick(c)}
              className="flex items-center gap-2 rounded px-2 py-1 text-left text-sm hover:bg-accent aria-checked:bg-accent aria-checked:font-medium"
            >
              <Swatch choice={c} />
              {t(`theme.${c}`)}
            </button>
          ))}
        </div>
      </Field>
      <div className="flex flex-col gap-2">
        {SWITCHES.map(([key, label, onByDefault]) => (
          <Switch key={key} prefKey={key} label={label} onByDefault={onByDefault} />
        ))}
        <TelemetrySwitch />
      </div>
      <Field label={t("gen.mainView")} hint={t("gen.mainViewHint")}>
        <div className="flex gap-4">
          {(["left", "right"] as const).map((side) => (
            <label key={side} className="flex flex-col gap-1 text-sm">
              {t(side === "left" ? "gen.leftPane" : "gen.rightPane")}
              <select
                value={panes[side]}
                data-pane-side={side}
                onChange={(e) => choosePane(side, e.target.value)}
                className="rounded border border-input bg-background px-2 py-1"
              >
                {choices.map((c) => (
                  <option key={c.id} value={c.id}>
                    {c.label}
                  </option>
                ))}
              </select>
            </label>
          ))}
        </div>
      </Field>
      <Field label={t("gen.referenceLists")}>
        <ReferenceListsSettings />
      </Field>
      <Field label={t("gen.encryption")}>
        <PassphraseSection />
      </Field>
    </div>
  );
}

/** A small two-colour square: the theme's background and primary colour. */
function Swatch({ choice }: { choice: ThemeChoice }) {
  if (choice === "auto") {
    return (
      <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true" className="rounded-sm border border-border">
        <path d="M0 0h16L0 16z" fill={SWATCHES["light-warm"][0]} />
        <path d="M16 0v16H0z" fill={SWATCHES["dark-graphite"][0]} />
      </svg>
    );
  }
  const [bg, primary] = SWATCHES[choice];
  return (
    <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true" className="rounded-sm border border-border">
      <rect width="16" height="16" fill={bg} />
      <circle cx="8" cy="8" r="4" fill={primary} />
    </svg>
  );
}
