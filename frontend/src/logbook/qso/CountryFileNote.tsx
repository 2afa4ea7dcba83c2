import { useEffect, useState } from "react";

import { useT } from "../../core/i18n/LanguageProvider";
import { hasOperation } from "../../operations";
import { countryFileNote, nextCheckMs, readCountryFile, type CtyDatInfo } from "./countryFile";

/** The country file in use, under the entry strip: a warning while there is none. */
export function CountryFileNote() {
  const t = useT();
  const [info, setInfo] = useState<CtyDatInfo | null>(null);
  useEffect(() => {
    if (!hasOperation("GetCtyDatInfo")) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let live = true;
    const check = async () => {
      const got = await readCountryFile();
      if (!live) return;
      if (got) setInfo(got);
      timer = setTimeout(() => void check(), nextCheckMs(got));
    };
    void check();
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, []);
  if (!info) return null;
  const note = countryFileNote(info, t);
  return (
    <p data-country-file="" className={`basis-full text-xs ${note.warn ? "font-medium text-destructive" : "text-muted-foreground"}`}>
      {note.text}
    </p>
  );
}
