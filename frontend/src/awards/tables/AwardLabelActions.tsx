// What the awards view does to the labels of contacts: recompute them all
// (the rescan) and set one reference by hand on contacts that earn none.
import { useState } from "react";

import { call, errorText } from "../../bridge";
import { useT } from "../../core/i18n/LanguageProvider";

const button = "rounded border border-border px-3 py-1 text-sm hover:bg-accent disabled:opacity-50 disabled:hover:bg-transparent";
const input = "rounded border border-input bg-background px-2 py-1 text-sm";

/**
 * The rescan: the core drops its snapshot and recomputes every contact's
 * labels in the background; the award is then read again.
 */
export function RescanAwardsButton(props: { onRescanned(): void }) {
  const t = useT();
  const [busy, setBusy] = useState(false);
  const rescan = async () => {
    setBusy(true);
    try {
      await call("RescanAwards");
    } catch {
      // The rescan does not fail; the award is read again all the same.
    } finally {
      setBusy(false);
      props.onRescanned();
    }
  };
  return (
    <button type="button" className={button} disabled={busy} onClick={() => void rescan()}>
      {t("awl.rescan")}
    </button>
  );
}

/**
 * Sets one reference of the award by hand on the selected contacts; those
 * written leave the list of contacts without a reference.
 */
export function AssignAwardRef(props: { code: string; ids: number[]; onAssigned(ids: number[]): void }) {
  const t = useT();
  const [ref, setRef] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const assign = async () => {
    setBusy(true);
    setError("");
    try {
      await call("AssignAwardRefToQSOs", props.code, ref, props.ids);
      setRef("");
      props.onAssigned(props.ids);
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="flex flex-wrap items-center gap-2" data-assign-ref="">
      <input
        className={`${input} w-40 uppercase`}
        aria-label={t("awl.reference")}
        placeholder={t("awl.reference")}
        value={ref}
        onChange={(e) => setRef(e.target.value)}
      />
      <button type="button" className={button} disabled={busy || props.ids.length === 0 || ref.trim() === ""} onClick={() => void assign()}>
        {t("awl.assign", { n: props.ids.length })}
      </button>
      {error && (
        <span role="alert" className="text-sm text-danger">
          {error}
        </span>
      )}
    </div>
  );
}
