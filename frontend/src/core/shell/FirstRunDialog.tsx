import { useState, type FormEvent } from "react";

import { downloadAllReferenceLists } from "../../awards/refs/refs";
import { call, errorText } from "../../bridge";
import { useT } from "../i18n/LanguageProvider";
import { Dialog } from "./Dialog";
import { canConfirmStation, EMPTY_STATION_FORM, profileFromForm, type StationForm } from "./firstRun";
import { LanguageButtons } from "./LanguageDialog";

const INPUT = "w-full rounded border border-input bg-background px-2 py-1.5 text-sm";

const FIELDS: [name: keyof StationForm, label: string, required: boolean, upper: boolean][] = [
  ["callsign", "frm.callsign", true, true],
  ["locator", "frm.locator", true, true],
  ["operator", "frm.operator", false, true],
  ["owner", "frm.owner", false, true],
  ["opName", "frm.opName", false, false],
];

/**
 * A profile without a callsign cannot stamp its contacts: the first start
 * asks for the station before anything is logged. It stays until the
 * station is saved.
 */
export function FirstRunDialog({ open, onDone }: { open: boolean; onDone(): void }) {
  const t = useT();
  const [form, setForm] = useState<StationForm>(EMPTY_STATION_FORM);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [refsBusy, setRefsBusy] = useState(false);
  const [refsResult, setRefsResult] = useState("");
  const ready = canConfirmStation(form);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!ready || busy) return;
    setBusy(true);
    setError("");
    try {
      const active: object = await call("GetActiveProfile");
      await call("SaveProfile", profileFromForm(active, form));
      onDone();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  // The award lists that their publishers keep online are empty until
  // fetched once; a new user may fetch them here.
  const downloadRefs = () => {
    if (refsBusy) return;
    setRefsBusy(true);
    setRefsResult("");
    downloadAllReferenceLists()
      .then(
        (summary) => setRefsResult(t("tools.refsDone", { summary })),
        (err) => setRefsResult(t("tools.refsFailed", { err: errorText(err) })),
      )
      .finally(() => setRefsBusy(false));
  };

  return (
    <Dialog open={open} onOpenChange={() => {}} title={t("frm.title")} className="w-[480px]">
      <form className="flex flex-col gap-3 px-5 pt-2 pb-4" onSubmit={(e) => void submit(e)} data-first-run>
        <LanguageButtons />
        <p className="text-sm text-muted-foreground">{t("frm.intro")}</p>
        <div className="grid grid-cols-[max-content_1fr] items-center gap-x-3 gap-y-2">
          {FIELDS.map(([name, label, required, upper]) => (
            <label key={name} className="contents text-sm">
              <span>
                {t(label)}
                {required && <span className="text-danger"> *</span>}
              </span>
              <input
                name={name}
                autoFocus={name === "callsign"}
                required={required}
                autoComplete="off"
                spellCheck={false}
                value={form[name]}
                onChange={(e) => setForm({ ...form, [name]: e.target.value })}
                className={`${INPUT} ${upper ? "uppercase" : ""}`}
              />
            </label>
          ))}
        </div>
        <p className="text-xs text-muted-foreground">{t("frm.defaultsHint")}</p>
        <div className="flex flex-col gap-1">
          <button
            type="button"
            className="self-start rounded border border-border px-3 py-1.5 text-sm hover:bg-muted disabled:opacity-50"
            disabled={refsBusy}
            onClick={downloadRefs}
            data-first-run-refs
          >
            {refsBusy ? t("tools.downloadingRefs") : t("frm.downloadRefs")}
          </button>
          {refsResult && (
            <p className="text-xs select-text" data-first-run-refs-result>
              {refsResult}
            </p>
          )}
        </div>
        {error && (
          <p role="alert" className="text-xs text-danger select-text">
            {error}
          </p>
        )}
        <div className="flex justify-end">
          <button
            type="submit"
            disabled={!ready || busy}
            className="rounded border border-primary px-4 py-1.5 text-sm hover:bg-accent disabled:opacity-50"
          >
            {t("frm.confirm")}
          </button>
        </div>
      </form>
    </Dialog>
  );
}
