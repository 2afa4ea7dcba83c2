import * as Tabs from "@radix-ui/react-tabs";
import { X } from "lucide-react";
import type { ReactNode } from "react";

import { useT } from "../i18n/LanguageProvider";
import { FIXED_TABS, OPTIONAL_TABS, type TabId } from "./tabs";

export interface TabsState {
  active: TabId;
  /** The optional tabs that are open. */
  open: ReadonlySet<TabId>;
  contestRunning: boolean;
}

// Tabs the user closes with their cross; the consoles follow the CAT backend.
const CLOSABLE: ReadonlySet<TabId> = new Set<TabId>(["contest", "net", "stats", "station", "qslmgr"]);
// Views that keep their state and their runs' events while another tab is
// shown: they stay made, only hidden, until their tab is closed.
const KEPT: ReadonlySet<TabId> = new Set<TabId>(["qslmgr"]);

/**
 * The main tabs. Each view inside belongs to its own subsystem; the frame
 * gives it its place (`panels`), and an empty place until it exists.
 */
export function MainTabs(props: {
  state: TabsState;
  onSelect(tab: TabId): void;
  onClose(tab: TabId): void;
  panels: Partial<Record<TabId, ReactNode>>;
  /** A count shown on a tab (the contacts of a call worked before); none when 0. */
  badges?: Partial<Record<TabId, number>>;
}) {
  const t = useT();
  const tabs = [...FIXED_TABS, ...OPTIONAL_TABS.filter((id) => props.state.open.has(id))];
  return (
    <Tabs.Root
      value={props.state.active}
      onValueChange={(v) => props.onSelect(v as TabId)}
      className="flex min-h-0 min-w-0 flex-1 flex-col"
      data-active-tab={props.state.active}
    >
      <Tabs.List className="flex shrink-0 items-end gap-0.5 border-b border-border bg-card px-2 pt-1">
        {tabs.map((id) => (
          <div key={id} className="flex items-center">
            <Tabs.Trigger
              value={id}
              data-tab={id}
              className="flex items-center gap-1.5 rounded-t border border-b-0 border-transparent px-3 py-1.5 text-sm text-muted-foreground outline-none hover:text-foreground data-[state=active]:border-border data-[state=active]:bg-background data-[state=active]:text-foreground"
            >
              {id === "contest" && props.state.contestRunning && (
                <span className="h-2 w-2 animate-pulse rounded-full bg-danger" title={t("tab.contestRunning")} />
              )}
              {t(`tab.${id}`)}
              {(props.badges?.[id] ?? 0) > 0 && (
                <span
                  className="rounded-full bg-primary px-1.5 text-[10px] leading-4 font-semibold text-primary-foreground"
                  title={t(`tab.${id}Badge`, { n: props.badges?.[id] ?? 0 })}
                  data-tab-badge={props.badges?.[id]}
                >
                  {props.badges?.[id]}
                </span>
              )}
            </Tabs.Trigger>
            {CLOSABLE.has(id) && (
              <button
                type="button"
                aria-label={t("tab.close", { name: t(`tab.${id}`) })}
                title={t("tab.close", { name: t(`tab.${id}`) })}
                onClick={() => props.onClose(id)}
                className="-ml-1 rounded p-0.5 text-muted-foreground hover:bg-accent hover:text-foreground"
              >
                <X size={12} aria-hidden="true" />
              </button>
            )}
          </div>
        ))}
      </Tabs.List>
      {tabs.map((id) => (
        <Tabs.Content
          key={id}
          value={id}
          forceMount={KEPT.has(id) ? true : undefined}
          className="min-h-0 flex-1 overflow-auto outline-none data-[state=inactive]:hidden"
          data-tab-panel={id}
        >
          {props.panels[id] ?? null}
        </Tabs.Content>
      ))}
    </Tabs.Root>
  );
}
