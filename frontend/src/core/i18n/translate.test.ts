import { describe, expect, it } from "vitest";

import { THEME_CHOICES } from "../theme/themes";
import { paneChoices } from "../shell/panes";
import { FIXED_TABS, OPTIONAL_TABS } from "../shell/tabs";
import { en } from "./en";
import { fr } from "./fr";
import { languageOf, TABLES, translate } from "./translate";

const tables = {
  en: { "dup.summary": "{groups} groups, {qsos} QSOs, {sel} selected", "upd.banner": "Version {v} is out", "a.b": "plain" },
  fr: { "dup.summary": "{groups} groupes, {qsos} QSO, {sel} sélectionnés", "a.b": "simple" },
};

describe("translate", () => {
  it("fills every placeholder and falls back from French to English to the key", () => {
    expect(translate(tables, "en", "dup.summary", { groups: 2, qsos: 5, sel: 3 })).toBe("2 groups, 5 QSOs, 3 selected");
    expect(translate(tables, "fr", "dup.summary", { groups: 2, qsos: 5, sel: 3 })).toBe("2 groupes, 5 QSO, 3 sélectionnés");
    // French lacks the update banner: it appears in English.
    expect(translate(tables, "fr", "upd.banner", { v: "0.23.0" })).toBe("Version 0.23.0 is out");
    expect(translate(tables, "fr", "no.such")).toBe("no.such");
    // A stored language that is neither still has a text for every key.
    expect(translate(tables, "de", "a.b")).toBe("plain");
  });

  it("ignores parameters without a placeholder and keeps placeholders without a parameter", () => {
    expect(translate(tables, "en", "dup.summary", { groups: 1, extra: "x" })).toBe("1 groups, {qsos} QSOs, {sel} selected");
    expect(translate(tables, "en", "a.b", { n: 4 })).toBe("plain");
    expect(translate({ en: { k: "{n} and {n}" } }, "en", "k", { n: 7 })).toBe("7 and 7");
  });

  it("reads the stored language: French only for \"fr\"", () => {
    expect([languageOf("fr"), languageOf("en"), languageOf("de"), languageOf(null)]).toEqual(["fr", "en", "en", "en"]);
  });
});

describe("the two tables", () => {
  const placeholders = (s: string) => [...s.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

  it("French has no key English lacks, and the same placeholders in each text", () => {
    for (const [key, text] of Object.entries(fr)) {
      expect(en[key], key).toBeDefined();
      expect(placeholders(text), key).toEqual(placeholders(en[key]));
    }
  });

  // The update banner's texts exist in English only, by design; the language
  // picker names each language in that language.
  const ENGLISH_ONLY = (key: string) => key.startsWith("upd.") || key === "lang.chooseEn" || key === "lang.english";
  // Words a French operator reads as they are: names of programs, makers and
  // protocols, units, and the radio amateur's own terms.
  const SHARED = new Set(
    (
      "service port multicast super check partial propagation qrz com hamqth date utc continents continent modes mode " +
      "station mhz khz hz interface omnirig flexradio yaesu kenwood xiegu tci vfo split squelch gain anti vox dx net qth " +
      "locator e mail code description type total qsl clubs mm cw v version z cluster confirmations smtp ultrabeam " +
      "steppir antenna genius tuner standard arguments id dxcc iota latitude longitude distance km web via satellite " +
      "notes sfi skcc fists ten swl qso lotw eqsl max club log hrdlog ok français choisissez votre langue " +
      "stats zones echolink irlp h min wpm auto winkeyer cwx ptt macros macro off break in stop a b tx lp xl ant pstrotator udp rotor webswitch denkovi usb ft"
    ).split(" "),
  );
  const words = (s: string) => s.replace(/\{\w+\}/g, " ").toLowerCase().match(/\p{L}+/gu) ?? [];

  it("French has its own text for every English key, unless it is the same word in both languages", () => {
    const untranslated: string[] = [];
    for (const [key, text] of Object.entries(en)) {
      if (ENGLISH_ONLY(key)) continue;
      const french = fr[key];
      if (french === undefined || (french === text && !words(text).every((w) => SHARED.has(w)))) untranslated.push(key);
    }
    expect(untranslated).toEqual([]);
  });

  it("has a text for every tab, theme and pane the frame shows", () => {
    const keys = [
      ...[...FIXED_TABS, ...OPTIONAL_TABS].map((id) => `tab.${id}`),
      ...THEME_CHOICES.map((c) => `theme.${c}`),
      ...paneChoices("flex").map((p) => `gen.pane.${p}`),
      "gen.pane.icom",
      "gen.pane.yaesu",
    ];
    for (const key of keys) {
      expect(TABLES.en[key], key).toBeTruthy();
      expect(TABLES.fr[key], key).toBeTruthy();
    }
  });
});
