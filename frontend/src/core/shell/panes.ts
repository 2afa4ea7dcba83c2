// The Main tab's two panes, chosen per profile in the General section.
import { call as bridgeCall } from "../../bridge";
import type { Caller } from "../prefs/mirror";

export const PANE_KEYS = { left: "mainPaneLeft", right: "mainPaneRight" } as const;
export const DEFAULT_PANES = { left: "map1", right: "map2" } as const;

const ALWAYS = ["map1", "map2", "cluster", "worked", "recent", "netcontrol"] as const;
const CONSOLES = ["flex", "icom", "yaesu"] as const;

/** The pane choices: the console only while its CAT backend is the active one. */
export function paneChoices(catBackend: string): string[] {
  const out: string[] = [...ALWAYS];
  if ((CONSOLES as readonly string[]).includes(catBackend)) out.push(catBackend);
  return out;
}

/** The stored panes; an unknown or unreadable value keeps the default of its side. */
export async function loadPanes(catBackend: string, call: Caller = bridgeCall): Promise<{ left: string; right: string }> {
  const choices = paneChoices(catBackend);
  const read = async (side: "left" | "right") => {
    try {
      const v: unknown = await call("GetUIPref", PANE_KEYS[side]);
      return typeof v === "string" && choices.includes(v) ? v : DEFAULT_PANES[side];
    } catch {
      return DEFAULT_PANES[side];
    }
  };
  const [left, right] = await Promise.all([read("left"), read("right")]);
  return { left, right };
}
