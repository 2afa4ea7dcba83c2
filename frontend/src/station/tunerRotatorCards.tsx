// The Station Control cards of the tuner (polled every 500 ms) and the
// rotator (every 3 s): each there while its device is enabled.
import { useEffect, useState } from "react";

import { call } from "../bridge";
import { useT } from "../core/i18n/LanguageProvider";
import type { StationCard } from "./card";
import { RotatorCard, useRotatorHeading } from "./RotatorViews";
import { TunerControls, useTuner } from "./TunerView";

/** The operator's locator, for the compass's map. */
function useMyLocator(): string {
  const [locator, setLocator] = useState("");
  useEffect(() => {
    let live = true;
    call("GetStationSettings").then(
      (s: { my_grid?: unknown }) => live && setLocator(typeof s?.my_grid === "string" ? s.my_grid : ""),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  return locator;
}

export function useTunerAndRotatorCards(): StationCard[] {
  const t = useT();
  const tuner = useTuner();
  const [heading] = useRotatorHeading();
  const locator = useMyLocator();
  const cards: StationCard[] = [];
  if (tuner) cards.push({ id: "tunergenius", title: t("tg.panel"), body: <TunerControls status={tuner.status} /> });
  if (heading?.enabled) cards.push({ id: "rotator", title: t("rot.card"), body: <RotatorCard heading={heading} locator={locator} /> });
  return cards;
}
