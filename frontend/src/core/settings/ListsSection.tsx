import { useState } from "react";

import { useT } from "../i18n/LanguageProvider";
import { useDraft, useSettings } from "./context";
import { REPORT_LISTS, type ListsDraft, type ModePreset } from "./model";
import { BUTTON, ErrorLine, INPUT } from "./ui";

/** The list with the entry at `i` moved by `by` places (held within the list). */
export function moved<T>(list: readonly T[], i: number, by: -1 | 1): T[] {
  const j = i + by;
  if (j < 0 || j >= list.length) return [...list];
  const next = [...list];
  [next[i], next[j]] = [next[j], next[i]];
  return next;
}

function RowButtons(props: { index: number; count: number; onMove(by: -1 | 1): void; onRemove(): void }) {
  const t = useT();
  return (
    <span className="flex gap-1">
      <button type="button" className={BUTTON} aria-label={t("lst.up")} disabled={props.index === 0} onClick={() => props.onMove(-1)}>
        ↑
      </button>
      <button type="button" className={BUTTON} aria-label={t("lst.down")} disabled={props.index === props.count - 1} onClick={() => props.onMove(1)}>
        ↓
      </button>
      <button type="button" className={BUTTON} aria-label={t("lst.remove")} onClick={props.onRemove}>
        ✕
      </button>
    </span>
  );
}

function useLists(): [ListsDraft | undefined, (d: ListsDraft) => void, string] {
  const { loadErrors } = useSettings();
  const [lists, setLists] = useDraft<ListsDraft>("lists");
  return [lists, setLists, loadErrors.get("lists") ?? ""];
}

/** The bands the band selectors offer, in their order. */
export function BandsSection() {
  const t = useT();
  const [lists, setLists, error] = useLists();
  const [added, setAdded] = useState("");
  if (!lists) return <ErrorLine text={error} />;
  const set = (bands: string[]) => setLists({ ...lists, bands });
  return (
    <div className="flex max-w-md flex-col gap-2" data-lists-bands>
      <ul className="flex flex-col gap-1">
        {lists.bands.map((b, i) => (
          <li key={i} className="flex items-center gap-2" data-list-band={b}>
            <input
              aria-label={t("lst.band")}
              value={b}
              onChange={(e) => set(lists.bands.map((x, j) => (j === i ? e.target.value : x)))}
              className={`${INPUT} w-32 font-mono`}
            />
            <RowButtons
              index={i}
              count={lists.bands.length}
              onMove={(by) => set(moved(lists.bands, i, by))}
              onRemove={() => set(lists.bands.filter((_, j) => j !== i))}
            />
          </li>
        ))}
      </ul>
      <form
        className="flex gap-2"
        onSubmit={(e) => {
          e.preventDefault();
          if (!added.trim()) return;
          set([...lists.bands, added]);
          setAdded("");
        }}
      >
        <input aria-label={t("lst.newBand")} placeholder={t("lst.newBand")} value={added} onChange={(e) => setAdded(e.target.value)} className={`${INPUT} w-32 font-mono`} />
        <button type="submit" className={BUTTON}>
          {t("lst.add")}
        </button>
      </form>
    </div>
  );
}

/** The modes with the reports they propose, and the three report lists. */
export function ModesSection() {
  const t = useT();
  const [lists, setLists, error] = useLists();
  if (!lists) return <ErrorLine text={error} />;
  const setModes = (modes: ModePreset[]) => setLists({ ...lists, modes });
  const patch = (i: number, p: Partial<ModePreset>) => setModes(lists.modes.map((m, j) => (j === i ? { ...m, ...p } : m)));
  return (
    <div className="flex max-w-2xl flex-col gap-4" data-lists-modes>
      <table className="text-sm">
        <thead className="text-left text-xs text-muted-foreground">
          <tr>
            <th className="font-normal">{t("lst.mode")}</th>
            <th className="font-normal">{t("lst.rstSent")}</th>
            <th className="font-normal">{t("lst.rstRcvd")}</th>
            <th />
          </tr>
        </thead>
        <tbody>
          {lists.modes.map((m, i) => (
            <tr key={i} data-list-mode={m.name}>
              <td className="py-0.5 pr-2">
                <input aria-label={t("lst.mode")} value={m.name} onChange={(e) => patch(i, { name: e.target.value })} className={`${INPUT} w-36 font-mono uppercase`} />
              </td>
              <td className="pr-2">
                <input aria-label={t("lst.rstSent")} value={m.default_rst_sent ?? ""} onChange={(e) => patch(i, { default_rst_sent: e.target.value })} className={`${INPUT} w-20`} />
              </td>
              <td className="pr-2">
                <input aria-label={t("lst.rstRcvd")} value={m.default_rst_rcvd ?? ""} onChange={(e) => patch(i, { default_rst_rcvd: e.target.value })} className={`${INPUT} w-20`} />
              </td>
              <td>
                <RowButtons
                  index={i}
                  count={lists.modes.length}
                  onMove={(by) => setModes(moved(lists.modes, i, by))}
                  onRemove={() => setModes(lists.modes.filter((_, j) => j !== i))}
                />
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <div>
        <button type="button" className={BUTTON} onClick={() => setModes([...lists.modes, { name: "", default_rst_sent: "59", default_rst_rcvd: "59" }])}>
          {t("lst.addMode")}
        </button>
      </div>
      {REPORT_LISTS.map((key) => (
        <label key={key} className="flex flex-col gap-1 text-sm">
          {t(`lst.${key}`)}
          <input name={key} value={lists[key]} onChange={(e) => setLists({ ...lists, [key]: e.target.value })} className={`${INPUT} font-mono`} />
        </label>
      ))}
      <p className="text-xs text-muted-foreground">{t("lst.reportsHint")}</p>
    </div>
  );
}
