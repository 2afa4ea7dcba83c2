// The menu bar's menus as data: which entries there are, their labels,
// shortcuts and whether they can be chosen, from the frame's state. The frame
// runs the chosen entry's action.
import type { Params } from "../i18n/translate";

export type MenuAction =
  | "importAdif"
  | "exportAdif"
  | "exportCabrillo"
  | "deleteAll"
  | "exit"
  | "editSelected"
  | "deleteSelected"
  | "bulkEdit"
  | "preferences"
  | "refresh"
  | "clearFilters"
  | "qslManager"
  | "statistics"
  | "stationControl"
  | "cardDesigner"
  | "cwKeyer"
  | "voiceKeyer"
  | "cwDecoder"
  | "net"
  | "contest"
  | "alerts"
  | "duplicates"
  | "refreshCty"
  | "downloadRefs"
  | "whatsNew"
  | "sendLog"
  | "donate"
  | "about";

export interface MenuItem {
  type: "item";
  action: MenuAction;
  label: string;
  shortcut?: string;
  disabled?: boolean;
  warning?: boolean;
}
export interface MenuSeparator {
  type: "separator";
}
export type MenuEntry = MenuItem | MenuSeparator;

export interface Menu {
  id: "file" | "edit" | "view" | "tools" | "help";
  label: string;
  entries: MenuEntry[];
}

export interface MenuState {
  /** Number of QSOs in the log; null until known. */
  qsoCount: number | null;
  exporting: boolean;
  selectedCount: number;
  cwKeyerShown: boolean;
  voiceKeyerShown: boolean;
  cwDecoderOn: boolean;
  netOn: boolean;
  contestOn: boolean;
  ctyRefreshing: boolean;
  refsDownloading: boolean;
  smtpConfigured: boolean;
  sendingLog: boolean;
}

export type Translate = (key: string, params?: Params) => string;

const sep: MenuSeparator = { type: "separator" };

function item(action: MenuAction, label: string, extra: Partial<MenuItem> = {}): MenuItem {
  return { type: "item", action, label, ...extra };
}

/** "✓ " before the label of a switch that is on. */
function check(on: boolean, label: string): string {
  return on ? `✓ ${label}` : label;
}

export function buildMenus(s: MenuState, t: Translate): Menu[] {
  const logEmpty = !s.qsoCount;
  const selected = s.selectedCount;

  const help: MenuEntry[] = [item("whatsNew", t("help.whatsNew"))];
  if (s.smtpConfigured) {
    help.push(sep, item("sendLog", s.sendingLog ? t("help.sendingLog") : t("help.sendLog"), { disabled: s.sendingLog }));
  }
  help.push(sep, item("donate", t("help.donate"), { warning: true }), sep, item("about", t("help.about")));

  return [
    {
      id: "file",
      label: t("menu.file"),
      entries: [
        item("importAdif", t("file.importAdif"), { shortcut: "Ctrl+O" }),
        item("exportAdif", s.exporting ? t("file.exporting") : t("file.exportAdif"), {
          shortcut: "Ctrl+E",
          disabled: logEmpty || s.exporting,
        }),
        item("exportCabrillo", t("file.exportCabrillo"), { disabled: logEmpty }),
        sep,
        item("deleteAll", t("file.deleteAll"), { disabled: logEmpty }),
        sep,
        item("exit", t("file.exit"), { shortcut: "Ctrl+Q" }),
      ],
    },
    {
      id: "edit",
      label: t("menu.edit"),
      entries: [
        item("editSelected", t("edit.editSelected"), { shortcut: t("key.enter"), disabled: selected === 0 }),
        item("deleteSelected", selected > 1 ? t("edit.deleteMany", { n: selected }) : t("edit.deleteSelected"), {
          shortcut: t("key.del"),
          disabled: selected === 0,
        }),
        item("bulkEdit", selected > 1 ? t("edit.bulkEditMany", { n: selected }) : t("edit.bulkEdit"), {
          disabled: selected === 0,
        }),
        sep,
        item("preferences", t("edit.preferences")),
      ],
    },
    {
      id: "view",
      label: t("menu.view"),
      entries: [item("refresh", t("view.refresh"), { shortcut: "F5" }), item("clearFilters", t("view.clearFilters"))],
    },
    {
      id: "tools",
      label: t("menu.tools"),
      entries: [
        item("qslManager", t("tools.qslManager")),
        item("statistics", t("tools.statistics")),
        item("stationControl", t("tools.stationControl")),
        item("cardDesigner", t("tools.cardDesigner")),
        sep,
        item("cwKeyer", check(s.cwKeyerShown, t("tools.cwKeyer"))),
        item("voiceKeyer", check(s.voiceKeyerShown, t("tools.voiceKeyer"))),
        item("cwDecoder", check(s.cwDecoderOn, t("tools.cwDecoder"))),
        sep,
        item("net", check(s.netOn, t("tools.net"))),
        item("contest", check(s.contestOn, t("tools.contest"))),
        item("alerts", t("tools.alerts")),
        sep,
        item("duplicates", t("tools.duplicates"), { disabled: logEmpty }),
        sep,
        item("refreshCty", s.ctyRefreshing ? t("tools.refreshingCty") : t("tools.refreshCty"), { disabled: s.ctyRefreshing }),
        item("downloadRefs", s.refsDownloading ? t("tools.downloadingRefs") : t("tools.downloadRefs"), {
          disabled: s.refsDownloading,
        }),
      ],
    },
    { id: "help", label: t("menu.help"), entries: help },
  ];
}
