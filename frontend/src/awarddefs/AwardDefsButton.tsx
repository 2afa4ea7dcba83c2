import { useState } from "react";

import { useT } from "../i18n/LanguageProvider";
import { AwardDefsEditor } from "./AwardDefsEditor";

const button = "rounded border border-border px-3 py-1 text-sm hover:bg-accent disabled:opacity-50";

/** The Awards tab's way into the definitions editor; `onChanged` runs after the definitions changed. */
export function AwardDefsButton({ onChanged }: { onChanged?(): void }) {
  const t = useT();
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" className={button} onClick={() => setOpen(true)}>
        {t("awarddefs.open")}
      </button>
      {open && <AwardDefsEditor onClose={() => setOpen(false)} onChanged={onChanged} />}
    </>
  );
}
