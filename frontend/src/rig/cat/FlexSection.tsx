import { useEffect, useRef, useState } from "react";

import { call, errorText } from "../../bridge";
import { useT } from "../../core/i18n/LanguageProvider";
import type { ListsDraft } from "../../core/settings/model";
import { useDraft, useSettings } from "../../core/settings/context";
import { ErrorLine, INPUT, Note } from "../../core/settings/ui";
import {
  antennaChoices,
  antennasOf,
  POWER_CLASSES,
  powerOfText,
  powersOf,
  tableBands,
  withAntenna,
  withPower,
  type FlexBandAnt,
  type FlexBandPower,
} from "./flex";

/** How long "Saved" stays after a change. */
const SAVED_MS = 1200;

/**
 * The "FlexRadio" section: per band of the operator's list, the receive and
 * transmit antenna and the power of each class of mode. Each change saves
 * its whole table at once (not through the dialog's Save).
 */
export function FlexSection() {
  const t = useT();
  const { loadErrors } = useSettings();
  const [lists] = useDraft<ListsDraft>("lists");
  const [antennas, setAntennas] = useState<Record<string, FlexBandAnt>>({});
  const [powers, setPowers] = useState<Record<string, FlexBandPower>>({});
  const [choices, setChoices] = useState<{ rx: string[]; tx: string[] }>({ rx: [], tx: [] });
  const [saved, setSaved] = useState(false);
  const [err, setErr] = useState("");
  const savedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => {
    let live = true;
    call("GetFlexBandAntennas").then((v) => live && setAntennas(antennasOf(v)), (e) => live && setErr(errorText(e)));
    call("GetFlexBandPower").then((v) => live && setPowers(powersOf(v)), (e) => live && setErr(errorText(e)));
    // The radio's antenna names; without a radio the stored names stay choosable.
    call("GetFlexState").then((s) => live && setChoices(antennaChoices(s)), () => {});
    return () => {
      live = false;
      clearTimeout(savedTimer.current);
    };
  }, []);

  const save = (op: string, table: unknown) => {
    call(op, table).then(
      () => {
        setErr("");
        setSaved(true);
        clearTimeout(savedTimer.current);
        savedTimer.current = setTimeout(() => setSaved(false), SAVED_MS);
      },
      (e) => setErr(errorText(e)),
    );
  };
  const setAntenna = (band: string, which: keyof FlexBandAnt, name: string) => {
    const next = withAntenna(antennas, band, which, name);
    setAntennas(next);
    save("SaveFlexBandAntennas", next);
  };
  const setPower = (band: string, cls: keyof FlexBandPower, text: string) => {
    const next = withPower(powers, band, cls, powerOfText(text));
    setPowers(next);
    save("SaveFlexBandPower", next);
  };

  if (!lists) return <ErrorLine text={loadErrors.get("lists") ?? ""} />;
  const bands = tableBands(lists.bands);
  const antennaSelect = (band: string, which: keyof FlexBandAnt, list: string[]) => {
    const current = antennas[band]?.[which] ?? "";
    return (
      <select
        name={`${which}:${band}`}
        aria-label={t(which === "rx" ? "flex.rxAnt" : "flex.txAnt")}
        className={INPUT}
        value={current}
        onChange={(e) => setAntenna(band, which, e.target.value)}
      >
        <option value="">{t("flex.unchanged")}</option>
        {[...new Set([...list, ...(current ? [current] : [])])].map((a) => (
          <option key={a} value={a}>
            {a}
          </option>
        ))}
      </select>
    );
  };

  return (
    <div className="flex flex-col gap-3" data-flex-section>
      <p className="text-sm text-muted-foreground">{t("flex.bandsHint")}</p>
      <table className="text-sm">
        <thead>
          <tr className="text-left text-muted-foreground">
            <th className="pr-3 font-normal">{t("flex.band")}</th>
            <th className="pr-3 font-normal">{t("flex.rxAnt")}</th>
            <th className="pr-3 font-normal">{t("flex.txAnt")}</th>
            {POWER_CLASSES.map((c) => (
              <th key={c} className="pr-3 font-normal">
                {t(`flex.power.${c}`)}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {bands.map((band) => (
            <tr key={band} data-flex-band={band}>
              <td className="pr-3 font-mono">{band}</td>
              <td className="pr-3 py-0.5">{antennaSelect(band, "rx", choices.rx)}</td>
              <td className="pr-3 py-0.5">{antennaSelect(band, "tx", choices.tx)}</td>
              {POWER_CLASSES.map((c) => (
                <td key={c} className="pr-3 py-0.5">
                  <PowerBox
                    name={`${c}:${band}`}
                    label={`${band} ${t(`flex.power.${c}`)}`}
                    value={powers[band]?.[c] ?? 0}
                    onChange={(text) => setPower(band, c, text)}
                  />
                </td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
      <Note text={saved ? t("flex.saved") : ""} />
      <ErrorLine text={err} />
    </div>
  );
}

/** A power box, 0 to 100; empty is 0, which leaves the radio's power alone. */
function PowerBox({ name, label, value, onChange }: { name: string; label: string; value: number; onChange(text: string): void }) {
  const [text, setText] = useState(value > 0 ? String(value) : "");
  // The stored tables arrive after the first drawing.
  useEffect(() => setText((now) => (powerOfText(now) === value ? now : value > 0 ? String(value) : "")), [value]);
  return (
    <input
      name={name}
      type="number"
      min={0}
      max={100}
      aria-label={label}
      className={`${INPUT} w-20`}
      value={text}
      onChange={(e) => {
        setText(e.target.value);
        onChange(e.target.value);
      }}
      // What was kept (150 is 100) shows once the box is left.
      onBlur={() => setText(value > 0 ? String(value) : "")}
    />
  );
}
