import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from "react";

import { DATE_FORMAT_KEY, dateFormatOf, formatDate, type DateFormat } from "../../dates";
import { storePref } from "../prefs/mirror";
import { localGet } from "../prefs/storage";

interface DateFormatContext {
  format: DateFormat;
  setFormat(f: DateFormat): void;
  show(value: string | Date | null | undefined): string;
}

const Ctx = createContext<DateFormatContext>({
  format: "iso",
  setFormat: () => {},
  show: (v) => formatDate(v, "iso"),
});

/**
 * The date display every view uses. Read when the page starts, after the
 * profile's preferences were restored; a change redraws every view showing
 * dates.
 */
export function DateFormatProvider({ children }: { children: ReactNode }) {
  const [format, setFormatState] = useState<DateFormat>(() => dateFormatOf(localGet(DATE_FORMAT_KEY)));
  const setFormat = useCallback((f: DateFormat) => {
    setFormatState(f);
    void storePref(DATE_FORMAT_KEY, f);
  }, []);
  const value = useMemo(() => ({ format, setFormat, show: (v: string | Date | null | undefined) => formatDate(v, format) }), [format, setFormat]);
  return <Ctx.Provider value={value}>{children}</Ctx.Provider>;
}

export function useDateFormat(): DateFormatContext {
  return useContext(Ctx);
}
