import { useEffect, useRef, useState } from "react";

import { useT } from "../../core/i18n/LanguageProvider";
import { pickerSearch, searchRefs, type AwardRef } from "./refs";

const INPUT = "w-full rounded border border-input bg-background px-2 py-1 text-sm";

/**
 * The QSO editor's chooser of one award's reference: the list's first
 * entries when it opens, then what the typed text finds. `predefined` is
 * false for an award whose references are not one fixed list; those are
 * looked for within the contact's entity first.
 */
export function AwardRefPicker({
  award,
  predefined,
  qsoDxcc,
  onPick,
}: {
  award: string;
  predefined: boolean;
  qsoDxcc: number;
  onPick(ref: AwardRef): void;
}) {
  const t = useT();
  const [text, setText] = useState("");
  const [rows, setRows] = useState<AwardRef[]>([]);
  const seq = useRef(0);

  useEffect(() => {
    const n = ++seq.current;
    pickerSearch(searchRefs, award, text, predefined, qsoDxcc).then(
      (found) => n === seq.current && setRows(found),
      () => n === seq.current && setRows([]),
    );
  }, [award, text, predefined, qsoDxcc]);

  return (
    <div className="flex flex-col gap-1 text-sm" data-award-ref-picker={award}>
      <input className={INPUT} value={text} onChange={(e) => setText(e.target.value)} placeholder={t("awrefs.searchHint")} aria-label={t("awrefs.search")} />
      <ul className="max-h-48 overflow-auto">
        {rows.map((r) => (
          <li key={r.code}>
            <button type="button" className="w-full px-1 text-left hover:bg-muted" data-pick={r.code} onClick={() => onPick(r)}>
              <span className="font-mono">{r.code}</span> {r.name}
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}
