import { describe, expect, it } from "vitest";

import { logbookEn as en } from "../../core/i18n/logbook.en";
import { countryFileNote, nextCheckMs } from "./countryFile";

const t = (key: string, vars: Record<string, string | number> = {}) =>
  (en[key] ?? key).replace(/\{(\w+)\}/g, (_, k) => String(vars[k] ?? `{${k}}`));

describe("the country file under the entry strip", () => {
  it.each([
    [
      "downloaded",
      { path: "/d/cty.dat", entities: 346, file_mod_time: "2026-12-01T10:00:00+01:00" },
      "Country file /d/cty.dat of 2026-12-01",
      false,
    ],
    [
      "the system's copy",
      {
        path: "/d/cty.dat",
        entities: 340,
        file_mod_time: "2023-05-03T00:00:00Z",
        copied_from: "/usr/share/hamradio-files/cty.dat",
      },
      "Country file /d/cty.dat of 2023-05-03, copied from /usr/share/hamradio-files/cty.dat",
      false,
    ],
    ["none at all", { path: "", entities: 0 }, en["es.ctyNone"], true],
  ])("%s", (_name, info, text, warn) => {
    expect(countryFileNote(info, t)).toEqual({ text, warn });
  });

  it("asks again soon while there is none, as the start-up load runs beside the page", () => {
    expect(nextCheckMs(null)).toBeLessThan(nextCheckMs({ path: "/d/cty.dat", entities: 9 }));
    expect(nextCheckMs({ path: "", entities: 0 })).toBe(nextCheckMs(null));
  });
});
