import { describe, expect, it } from "vitest";

import { translate, TABLES, type Params } from "../i18n/translate";
import { buildMenus, type Menu, type MenuItem, type MenuState } from "./menus";
import { initialTab, tabAfterClosing } from "./tabs";

const t = (key: string, params?: Params) => translate(TABLES, "en", key, params);

const base: MenuState = {
  qsoCount: 12,
  exporting: false,
  selectedCount: 0,
  cwKeyerShown: false,
  voiceKeyerShown: false,
  cwDecoderOn: false,
  netOn: false,
  contestOn: false,
  ctyRefreshing: false,
  refsDownloading: false,
  smtpConfigured: false,
  sendingLog: false,
};

function items(menus: Menu[], id: Menu["id"]): MenuItem[] {
  return menus.find((m) => m.id === id)!.entries.filter((e): e is MenuItem => e.type === "item");
}
function entry(menus: Menu[], id: Menu["id"], action: string): MenuItem | undefined {
  return items(menus, id).find((i) => i.action === action);
}

describe("menus", () => {
  it("show the diagnostic-log entry only with an SMTP host, disabled while sending", () => {
    const without = buildMenus(base, t);
    expect(items(without, "help").map((i) => i.label)).toEqual(["What's new", "♥  Support Karvex (donate)", "About Karvex"]);
    expect(without.find((m) => m.id === "help")!.entries.filter((e) => e.type === "separator")).toHaveLength(2);

    const withSmtp = buildMenus({ ...base, smtpConfigured: true }, t);
    expect(entry(withSmtp, "help", "sendLog")).toMatchObject({ disabled: false });
    const sending = buildMenus({ ...base, smtpConfigured: true, sendingLog: true }, t);
    expect(entry(sending, "help", "sendLog")).toMatchObject({ label: "Sending log…", disabled: true });
    expect(entry(withSmtp, "help", "donate")?.warning).toBe(true);
  });

  it("enable the log entries only for a log that has QSOs", () => {
    for (const qsoCount of [0, null]) {
      const m = buildMenus({ ...base, qsoCount }, t);
      for (const [menu, action] of [
        ["file", "exportAdif"],
        ["file", "exportCabrillo"],
        ["file", "deleteAll"],
        ["tools", "duplicates"],
      ] as const) {
        expect(entry(m, menu, action)?.disabled, `${action} with ${qsoCount}`).toBe(true);
      }
      expect(entry(m, "file", "importAdif")?.disabled).toBeFalsy();
    }
    const exporting = buildMenus({ ...base, exporting: true }, t);
    expect(entry(exporting, "file", "exportAdif")).toMatchObject({ label: "Exporting…", disabled: true, shortcut: "Ctrl+E" });
  });

  it("name the selection and mark the switches that are on", () => {
    const none = buildMenus(base, t);
    expect(entry(none, "edit", "editSelected")?.disabled).toBe(true);
    const one = buildMenus({ ...base, selectedCount: 1 }, t);
    expect(entry(one, "edit", "deleteSelected")).toMatchObject({ label: "Delete selected QSO", disabled: false, shortcut: "Del" });
    const many = buildMenus({ ...base, selectedCount: 4 }, t);
    expect(entry(many, "edit", "deleteSelected")?.label).toBe("Delete 4 selected QSOs");
    expect(entry(many, "edit", "bulkEdit")?.label).toBe("Bulk edit field (4)…");

    const on = buildMenus({ ...base, cwKeyerShown: true, contestOn: true, ctyRefreshing: true }, t);
    expect(entry(on, "tools", "cwKeyer")?.label).toBe("✓ WinKeyer CW keyer");
    expect(entry(on, "tools", "voiceKeyer")?.label).toBe("Digital Voice Keyer");
    expect(entry(on, "tools", "contest")?.label).toBe("✓ Contest mode");
    expect(entry(on, "tools", "refreshCty")).toMatchObject({ label: "Refreshing cty.dat…", disabled: true });
  });
});

describe("main tabs", () => {
  it("start on a stored tab only when it is always there", () => {
    const cases: [string | null, string][] = [
      ["awards", "awards"],
      ["main", "main"],
      ["contest", "recent"],
      ["stats", "recent"],
      ["qslmgr", "recent"],
      ["", "recent"],
      [null, "recent"],
    ];
    for (const [stored, tab] of cases) expect(initialTab(stored), String(stored)).toBe(tab);
  });

  it("leave a closed tab for Recent QSOs only when it was the selected one", () => {
    expect(tabAfterClosing("contest", "contest")).toBe("recent");
    expect(tabAfterClosing("cluster", "net")).toBe("cluster");
  });
});
