import { useRef, useState } from "react";

import { useT } from "../../core/i18n/LanguageProvider";
import { AwardDefsEditor } from "./AwardDefsEditor";

const button = "rounded border border-border px-3 py-1 text-sm hover:bg-accent disabled:opacity-50";

/**
 * The Awards tab's way into the definitions editor. `onChanged` runs when
 * the editor closes after the definitions changed, so the tab reads them
 * (and its tables) again without closing the editor under the user.
 */
export function AwardDefsButton({ onChanged }: { onChanged?(): void }) {
  const t = useT();
  const [open, setOpen] = useState(false);
  const changed = useRef(false);
  const close = () => {
    setOpen(false);
    if (changed.current) {
      changed.current = false;
      onChanged?.();
    }
  };
  return (
    <>
      <button type="button" className={button} onClick={() => setOpen(true)}>
        {t("awarddefs.open")}
      </button>
      {open && <AwardDefsEditor onClose={close} onChanged={() => (changed.current = true)} />}
    </>
  );
}
