import { useEffect, useState, type ReactNode } from "react";

import { call } from "../bridge";
import { formatDate, type DateFormat } from "../dates";
import { useT } from "../i18n/LanguageProvider";
import { storePref } from "../prefs/mirror";
import { localGet } from "../prefs/storage";
import { useTheme } from "../theme/ThemeProvider";
import { SWATCHES, THEME_CHOICES, type ThemeChoice } from "../theme/themes";
import { UDPSection } from "../udp/UDPSection";
import { useDateFormat } from "./DateFormatProvider";
import { Dialog, DialogClose } from "./Dialog";
import { LanguageButtons } from "./LanguageDialog";
import { loadPanes, PANE_KEYS, paneChoices } from "./panes";
import { PassphraseSection } from "./PassphraseSection";

interface TreeItem {
  id: string;
  label: string;
  children?: TreeItem[];
}

function tree(catBackend: string): { group: string; items: TreeItem[] }[] {
  const i = (id: string, key: string, children?: TreeItem[]): TreeItem => ({ id, label: key, children });
  return [
    {
      group: "settings.groupUser",
      items: [
        i("station", "sec.station"),
        i("profiles", "sec.profiles"),
        i("operating", "sec.operating"),
        i("confirmations", "sec.confirmations"),
        i("external-services", "sec.externalServices"),
      ],
    },
    {
      group: "settings.groupSoftware",
      items: [
        i("general", "sec.general"),
        i("email", "sec.email"),
        i("lookup", "sec.lookup"),
        i("lists", "sec.lists", [i("lists-bands", "sec.listsBands"), i("lists-modes", "sec.listsModes")]),
        i("cluster", "sec.cluster"),
        i("udp", "sec.udp"),
        i("adifmon", "sec.adifmon"),
        i("uscounties", "sec.uscounties"),
        i("database", "sec.database"),
        i("autostart", "sec.autostart"),
      ],
    },
    {
      group: "settings.groupHardware",
      items: [
        i("cat", "sec.cat"),
        i("rotator", "sec.rotator"),
        i("winkeyer", "sec.winkeyer"),
        i("antenna", "sec.antenna"),
        i("antgenius", "sec.antgenius"),
        i("tunergenius", "sec.tunergenius"),
        i("pgxl", "sec.pgxl"),
        ...(catBackend === "flex" ? [i("flex", "sec.flex")] : []),
        i("relayauto", "sec.relayauto"),
        i("audio", "sec.audio"),
      ],
    },
  ];
}

function findLabel(items: TreeItem[], id: string): string | null {
  for (const it of items) {
    if (it.id === id) return it.label;
    const inner = it.children ? findLabel(it.children, id) : null;
    if (inner) return inner;
  }
  return null;
}

function Field({ label, hint, children }: { label: string; hint?: string; children: ReactNode }) {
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

function GeneralSection({ catBackend, onPanesChanged }: { catBackend: string; onPanesChanged(): void }) {
  const t = useT();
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

export const DEFAULT_SECTION = "station";

/**
 * The preferences: a tree of sections at the left, the chosen one at the
 * right. The sections of the subsystems fill in as they arrive; the General
 * section's switches are stored the moment they change.
 */
export function PreferencesDialog(props: {
  section: string | null;
  onSection(section: string): void;
  onClose(): void;
  catBackend: string;
  onPanesChanged(): void;
}) {
  const t = useT();
  const groups = tree(props.catBackend);
  const section = props.section ?? DEFAULT_SECTION;
  const heading = findLabel(
    groups.flatMap((g) => g.items),
    section,
  );
  const renderItems = (items: TreeItem[], depth: number): ReactNode =>
    items.map((it) => (
      <li key={it.id}>
        <button
          type="button"
          data-section={it.id}
          aria-current={it.id === section ? "page" : undefined}
          onClick={() => props.onSection(it.id)}
          className={`w-full rounded px-2 py-1 text-left text-sm hover:bg-accent aria-[current=page]:bg-accent aria-[current=page]:font-medium ${
            depth ? "pl-6" : ""
          }`}
        >
          {t(it.label)}
        </button>
        {it.children && <ul>{renderItems(it.children, depth + 1)}</ul>}
      </li>
    ));

  return (
    <Dialog
      open={props.section !== null}
      onOpenChange={(open) => !open && props.onClose()}
      title={t("settings.title")}
      className="flex h-[90vh] w-[min(1180px,95vw)] flex-col"
    >
      <div className="flex min-h-0 flex-1 gap-4 px-5 pt-3">
        <nav className="w-64 shrink-0 overflow-auto border-r border-border pr-2">
          {groups.map((g) => (
            <div key={g.group} className="mb-3">
              <h3 className="px-2 pb-1 text-xs font-semibold tracking-wide text-muted-foreground uppercase">{t(g.group)}</h3>
              <ul>{renderItems(g.items, 0)}</ul>
            </div>
          ))}
        </nav>
        <div className="min-w-0 flex-1 overflow-auto pb-4" data-section-panel={section}>
          <h3 className="mb-4 text-lg font-semibold">{heading ? t(heading) : section}</h3>
          {section === "general" && <GeneralSection catBackend={props.catBackend} onPanesChanged={props.onPanesChanged} />}
          {section === "udp" && <UDPSection />}
        </div>
      </div>
      <div className="flex justify-end gap-2 border-t border-border px-5 py-3">
        <DialogClose className="rounded border border-border px-4 py-1.5 text-sm hover:bg-accent">{t("settings.cancel")}</DialogClose>
      </div>
    </Dialog>
  );
}

