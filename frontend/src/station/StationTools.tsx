// The station accessories in the main window: the header's rotator pill and
// the switches of the rotor compass, Antenna Genius and Tuner Genius panels,
// and those panels under the entry strip.
import { Compass as CompassIcon } from "lucide-react";
import { useEffect } from "react";

import { useT } from "../core/i18n/LanguageProvider";
import { gridToLatLon } from "../logbook/qso/geo";
import { useStore } from "../logbook/qso/store";
import { paths } from "../refdata/maps/model";
import { useCallPosition } from "../refdata/maps/useCallPosition";
import { HeaderButton } from "../TitleBar";
import { AntGeniusPanel } from "./AntGeniusPanel";
import type { RotatorHeading } from "./rotator";
import { CompassPanel, RotatorPill } from "./RotatorViews";
import { loadStationTools, stationTools, toggleTool } from "./tools";
import { TunerPanel } from "./TunerView";
import { useConfiguredDevices } from "./configured";



export function StationHeaderTools({ heading, onOpenRotator }: { heading: RotatorHeading | null; onOpenRotator(): void }) {
  const t = useT();
  useEffect(loadStationTools, []);
  const tools = useStore(stationTools);
  const configured = useConfiguredDevices();
  const devices = { antgenius: configured.antgenius !== null, tuner: configured.tuner !== null };
  return (
    <>
      {/* The pill is there whenever the core reads a heading, inactive while the rotator is off. */}
      {heading && <RotatorPill heading={heading} onOpen={onOpenRotator} />}
      {heading?.enabled && (
        <>
          <HeaderButton title={t("rot.compassToggle")} label={t("rot.compass")} pressed={tools.rotor} onClick={() => toggleTool("rotor")}>
            <CompassIcon size={14} aria-hidden="true" />
          </HeaderButton>
        </>
      )}
      {devices?.antgenius && (
        <HeaderButton title={t("ag.toggle")} label="AG" pressed={tools.antgenius} onClick={() => toggleTool("antgenius")}>
          AG
        </HeaderButton>
      )}
      {devices?.tuner && (
        <HeaderButton title={t("tg.toggle")} label="TGXL" pressed={tools.tuner} onClick={() => toggleTool("tuner")}>
          TGXL
        </HeaderButton>
      )}
    </>
  );
}

/** The open station panels under the entry strip. */
export function StationPanels(props: { band: string; locator: string; callsign: string; heading: RotatorHeading | null }) {
  const tools = useStore(stationTools);
  const place = useCallPosition(props.callsign);
  const home = gridToLatLon(props.locator);
  const target = home && place ? paths(home, place).shortDeg : null;
  return (
    <>
      {tools.rotor && <CompassPanel locator={props.locator} target={target} heading={props.heading} />}
      {tools.antgenius && <AntGeniusPanel band={props.band} />}
      {tools.tuner && <TunerPanel />}
    </>
  );
}
