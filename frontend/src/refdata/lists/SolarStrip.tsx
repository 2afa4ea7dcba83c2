import { useEffect, useState } from "react";

import { call, on } from "../../bridge";
import { useT } from "../../core/i18n/LanguageProvider";
import { shown, solarTone, TONE_CLASS, type SolarData, type Tone } from "./model";

export const SOLAR_READ_MS = 60 * 60 * 1000;

function Value({ label, value, tone, name }: { label: string; value: string; tone: Tone; name: string }) {
  return (
    <span data-solar={name}>
      <span className="text-muted-foreground">{label}</span> <span className={TONE_CLASS[tone]}>{shown(value)}</span>
    </span>
  );
}

/** The propagation summary of the header; hidden while the feed's values are not valid. */
export function SolarStrip() {
  const t = useT();
  const [data, setData] = useState<SolarData | null>(null);

  useEffect(() => {
    let live = true;
    const read = () =>
      call("GetSolarData").then(
        (d: SolarData) => live && setData(d),
        () => {},
      );
    read();
    const timer = setInterval(read, SOLAR_READ_MS);
    const off = on("solar:update", read);
    return () => {
      live = false;
      clearInterval(timer);
      off();
    };
  }, []);

  if (!data?.ok) return null;
  return (
    <div
      className="flex items-center gap-2 font-mono text-xs"
      title={`${t("prop.title")} · ${data.updated}`}
      data-solar-strip=""
      data-no-drag=""
    >
      <Value name="sfi" label="SFI" value={data.sfi} tone={solarTone.sfi(data.sfi)} />
      <Value name="ssn" label="SSN" value={data.ssn} tone={solarTone.ssn(data.ssn)} />
      <Value name="a" label="A" value={data.a_index} tone={solarTone.a(data.a_index)} />
      <Value name="k" label="K" value={data.k_index} tone={solarTone.k(data.k_index)} />
      <span data-solar="geomag" className={TONE_CLASS[solarTone.geomag(data.geomag_field)]}>
        {shown(data.geomag_field)}
      </span>
    </div>
  );
}
