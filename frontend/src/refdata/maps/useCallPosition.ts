import { useEffect, useState } from "react";

import { call } from "../../bridge";
import type { LatLon } from "../../logbook/qso/geo";

/** What the country file says of a call: its entity, zones and position. */
export interface CallPlace extends LatLon {
  country: string;
  dxcc: number;
  cqz: number;
  ituz: number;
}

// The pause in typing before the country file is asked.
const TYPING_PAUSE_MS = 250;

/**
 * The place of the call typed in the entry strip, from the country file
 * (a locator, when given, places it more precisely); null while the call is
 * too short or unknown. An answer for a call no longer typed is dropped.
 */
export function useCallPosition(callsign: string, locator = ""): CallPlace | null {
  const [place, setPlace] = useState<CallPlace | null>(null);
  const wanted = callsign.trim().toUpperCase();
  useEffect(() => {
    if (wanted.length < 2) {
      setPlace(null);
      return;
    }
    let live = true;
    const timer = setTimeout(() => {
      call("ComputeStationInfo", wanted, locator.trim().toUpperCase()).then(
        (r: Partial<CallPlace> | null) => {
          if (!live) return;
          const known = r && (r.country || r.lat || r.lon) && Number.isFinite(r.lat) && Number.isFinite(r.lon);
          setPlace(
            known
              ? { country: r.country ?? "", dxcc: r.dxcc ?? 0, cqz: r.cqz ?? 0, ituz: r.ituz ?? 0, lat: r.lat as number, lon: r.lon as number }
              : null,
          );
        },
        () => live && setPlace(null),
      );
    }, TYPING_PAUSE_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [wanted, locator]);
  return place;
}
