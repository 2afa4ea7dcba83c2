import { useT } from "../i18n/LanguageProvider";
import { useDraft, useSettings } from "./context";
import type { QSLDefaults } from "./storageParts";
import { ErrorLine, INPUT, Labelled } from "./ui";

/** The marks a new contact starts with, when it comes without its own. */
const FIELDS: (keyof QSLDefaults)[] = [
  "qsl_sent",
  "qsl_rcvd",
  "lotw_sent",
  "lotw_rcvd",
  "eqsl_sent",
  "eqsl_rcvd",
  "clublog_status",
  "hrdlog_status",
  "qrzcom_status",
  "qrzcom_confirmed",
];

const CHOICES = ["", "Y", "N", "R", "Q", "I"];

/** The choices, with a stored mark that is none of them kept as it is rather than shown as another. */
function withStored(stored: string): string[] {
  return CHOICES.includes(stored) ? CHOICES : [...CHOICES, stored];
}

export function ConfirmationsSection() {
  const t = useT();
  const { loadErrors } = useSettings();
  const [defaults, setDefaults] = useDraft<QSLDefaults>("qsl");
  if (!defaults) return <ErrorLine text={loadErrors.get("qsl") ?? ""} />;
  return (
    <div className="flex max-w-xl flex-col gap-4" data-confirmations-section>
      <p className="text-xs text-muted-foreground">{t("cfm.hint")}</p>
      <div className="grid grid-cols-[max-content_8rem] items-center gap-x-3 gap-y-2">
        {FIELDS.map((f) => (
          <Labelled key={f} label={t(`cfm.${f}`)}>
            <select name={f} value={defaults[f] ?? ""} onChange={(e) => setDefaults({ ...defaults, [f]: e.target.value })} className={INPUT}>
              {withStored(defaults[f] ?? "").map((c) => (
                <option key={c} value={c}>
                  {c === "" ? "—" : CHOICES.includes(c) ? t(`cfm.mark.${c}`) : c}
                </option>
              ))}
            </select>
          </Labelled>
        ))}
      </div>
    </div>
  );
}
