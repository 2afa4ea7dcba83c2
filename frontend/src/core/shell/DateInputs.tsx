import { useEffect, useRef, useState, type InputHTMLAttributes } from "react";

import { datePattern, formatDate, parseDate, parseDateTime } from "../../dates";
import { useDateFormat } from "./DateFormatProvider";

// Date fields typed in the user's date display and a 24-hour UTC clock. The
// browser's own date pickers follow the system's locale and its 12-hour
// clock, which a log kept in UTC cannot use.

type Rest = Omit<InputHTMLAttributes<HTMLInputElement>, "value" | "onChange" | "type" | "placeholder">;

/**
 * Keeps what the user types while it is not a whole date yet, and takes a
 * new value from outside (cleared, set by a button) when it is not the one
 * the field itself gave.
 */
function useTyped(value: string, show: (v: string) => string) {
  const [text, setText] = useState(() => show(value));
  const given = useRef(value);
  useEffect(() => {
    if (value !== given.current) {
      given.current = value;
      setText(show(value));
    }
  }, [value, show]);
  return { text, setText, given };
}

/**
 * A date and time: the value is "YYYY-MM-DDTHH:MM" (UTC) or empty. Text that
 * is not a date and time yet is handed on as typed, so that the form can
 * refuse it rather than take something else.
 */
export function DateTimeInput({ value, onChange, ...rest }: { value: string; onChange(value: string): void } & Rest) {
  const { format } = useDateFormat();
  const show = (v: string) => (parseDateTime(v, "iso") ? formatDate(v, format) : v);
  const { text, setText, given } = useTyped(value, show);
  const bad = text.trim() !== "" && !parseDateTime(text, format);
  return (
    <input
      {...rest}
      type="text"
      inputMode="numeric"
      autoComplete="off"
      placeholder={`${datePattern(format)} HH:MM`}
      aria-invalid={bad || undefined}
      value={text}
      onChange={(e) => {
        const typed = e.target.value;
        setText(typed);
        const next = typed.trim() === "" ? "" : (parseDateTime(typed, format) ?? typed);
        given.current = next;
        onChange(next);
      }}
    />
  );
}

/**
 * A date alone: the value is eight digits (YYYYMMDD, as ADIF dates are
 * stored) or empty; it changes only when the text is a whole date or empty.
 */
export function DateInput({ value, onChange, ...rest }: { value: string; onChange(value: string): void } & Rest) {
  const { format } = useDateFormat();
  const show = (v: string) => formatDate(v, format);
  const { text, setText, given } = useTyped(value, show);
  const bad = text.trim() !== "" && !parseDate(text, format);
  return (
    <input
      {...rest}
      type="text"
      inputMode="numeric"
      autoComplete="off"
      placeholder={datePattern(format)}
      aria-invalid={bad || undefined}
      value={text}
      onChange={(e) => {
        const typed = e.target.value;
        setText(typed);
        const date = typed.trim() === "" ? "" : parseDate(typed, format);
        if (date === null) return;
        const next = date.replaceAll("-", "");
        given.current = next;
        onChange(next);
      }}
    />
  );
}
