import { AudioLines, Copy, Keyboard, MessageSquare, Minimize2, Minus, PanelRight, Radio, Square, X } from "lucide-react";
import { useCallback, useEffect, useState, type MouseEvent, type ReactNode } from "react";

import { call } from "./bridge";
import { useT } from "./core/i18n/LanguageProvider";
import { SolarStrip } from "./refdata/lists/SolarStrip";
import { MenuBar } from "./core/shell/MenuBar";
import type { Menu, MenuAction } from "./core/shell/menus";
import { ProfileSwitcher, type ProfileSummary } from "./core/shell/ProfileSwitcher";
import { VERSION } from "./version";

// Elements inside the title bar that keep their own mouse behaviour instead of
// moving the window.
const NOT_DRAGGABLE =
  "button, a, input, select, textarea, [role='menu'], [role='menubar'], [role='menuitem'], [data-no-drag]";

function WindowButton(props: { title: string; onClick: () => void; danger?: boolean; children: ReactNode }) {
  return (
    <button
      type="button"
      title={props.title}
      aria-label={props.title}
      onClick={props.onClick}
      className={`flex h-12 w-11 items-center justify-center text-muted-foreground hover:text-foreground ${
        props.danger ? "hover:bg-destructive hover:text-destructive-foreground" : "hover:bg-accent"
      }`}
    >
      {props.children}
    </button>
  );
}

export function HeaderButton(props: { title: string; label?: string; pressed?: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      title={props.title}
      aria-label={props.label ?? props.title}
      aria-pressed={props.pressed}
      onClick={props.onClick}
      className="flex h-8 items-center gap-1.5 rounded px-2 text-xs text-muted-foreground hover:bg-accent hover:text-foreground aria-pressed:bg-accent aria-pressed:text-foreground"
    >
      {props.children}
    </button>
  );
}

export interface TitleBarProps {
  menus: Menu[];
  onMenuAction(action: MenuAction): void;
  /** Whether anything carries a menu entry out yet. */
  menuAvailable?(action: MenuAction): boolean;
  /** The title of an entry that cannot be chosen yet: why. */
  menuUnavailableTitle?: string;
  onAbout(): void;
  activeProfile: ProfileSummary | null;
  profiles: ProfileSummary[];
  onActivateProfile(id: number): void;
  onManageProfiles(): void;
  onSetStation(): void;
  /** The team chat switch: absent while chat is not offered. */
  chat?: { shown: boolean; unread: string; onToggle(): void };
  /** The live stations switch: absent unless the logbook is on MySQL. */
  live?: { shown: boolean; count: number; onToggle(): void };
  /** The super check partial switch: absent while the list is off. */
  scpShown?: boolean;
  onToggleScp?(): void;
  /** The rig's frequency, band and mode: absent without rig control. */
  rigArea?: ReactNode;
  /** The motorised antenna's chip: absent while none is enabled. */
  antennaArea?: ReactNode;
  bandMapShown: boolean;
  onToggleBandMap(): void;
  cwKeyerShown: boolean;
  onToggleCWKeyer(): void;
  cwDecoderOn: boolean;
  onToggleCWDecoder(): void;
  onCompact(): void;
  /** The station accessories' pill and panel switches. */
  stationTools?: ReactNode;
}

/**
 * The window has no system frame, so the page draws its own title bar: the
 * whole row moves the window, a double click toggles maximised.
 */
export function TitleBar(p: TitleBarProps) {
  const t = useT();
  const [maximised, setMaximised] = useState(false);

  const readMaximised = useCallback(() => {
    void call("WindowIsMaximised").then((m: unknown) => setMaximised(m === true));
  }, []);

  useEffect(readMaximised, [readMaximised]);

  const toggleMaximise = useCallback(() => {
    void call("WindowToggleMaximise").then(() => setTimeout(readMaximised, 150));
  }, [readMaximised]);

  const onMouseDown = (e: MouseEvent<HTMLElement>) => {
    if (e.button !== 0) return;
    if ((e.target as Element).closest(NOT_DRAGGABLE)) return;
    // A window drag takes the pointer, so the second press of a double click
    // is the one that still arrives here.
    if (e.detail >= 2) toggleMaximise();
    else void call("WindowStartDrag");
  };

  return (
    <header
      className="drag-region flex h-12 shrink-0 items-center gap-2 border-b border-border bg-card pl-4 text-card-foreground"
      onMouseDown={onMouseDown}
    >
      <span className="h-2.5 w-2.5 rounded-full bg-primary" aria-hidden="true" />
      <h1 className="text-sm font-semibold tracking-wide">Karvex</h1>
      <button
        type="button"
        onClick={p.onAbout}
        className="font-mono text-xs text-muted-foreground hover:text-foreground"
        data-testid="version"
      >
        {t("nav.version", { version: VERSION })}
      </button>
      <div className="ml-2">
        <MenuBar menus={p.menus} onAction={p.onMenuAction} available={p.menuAvailable} unavailableTitle={p.menuUnavailableTitle} />
      </div>
      {p.rigArea && <div className="ml-2">{p.rigArea}</div>}
      {p.antennaArea}
      <div className="flex-1" />
      {p.scpShown !== undefined && (
        <HeaderButton title={t("scp.toggle")} label="SCP" pressed={p.scpShown} onClick={() => p.onToggleScp?.()}>
          SCP
        </HeaderButton>
      )}
      {p.chat && (
        <HeaderButton title={t("chatp.toggle")} pressed={p.chat.shown} onClick={p.chat.onToggle}>
          <MessageSquare size={14} aria-hidden="true" />
          {p.chat.unread && (
            <span className="rounded-full bg-primary px-1 text-[10px] text-primary-foreground" data-testid="chat-unread">
              {p.chat.unread}
            </span>
          )}
        </HeaderButton>
      )}
      {p.live && (
        <HeaderButton title={t("live.toggle")} pressed={p.live.shown} onClick={p.live.onToggle}>
          <Radio size={14} aria-hidden="true" />
          <span data-testid="live-count">{p.live.count}</span>
        </HeaderButton>
      )}
      {p.stationTools}
      <SolarStrip />
      <ProfileSwitcher
        active={p.activeProfile}
        profiles={p.profiles}
        onActivate={p.onActivateProfile}
        onManage={p.onManageProfiles}
        onSetStation={p.onSetStation}
      />
      <HeaderButton title={t("tools.cwKeyer")} pressed={p.cwKeyerShown} onClick={p.onToggleCWKeyer}>
        <Keyboard size={14} aria-hidden="true" />
      </HeaderButton>
      <HeaderButton title={t("cw.toggleTitle")} label={t("cw.decoder")} pressed={p.cwDecoderOn} onClick={p.onToggleCWDecoder}>
        <AudioLines size={14} aria-hidden="true" />
        {t("cw.decoder")}
      </HeaderButton>
      <HeaderButton title={t("nav.bandMapTitle")} label={t("nav.bandMap")} pressed={p.bandMapShown} onClick={p.onToggleBandMap}>
        <PanelRight size={14} aria-hidden="true" />
        {t("nav.bandMap")}
      </HeaderButton>
      <HeaderButton title={t("nav.compact")} onClick={p.onCompact}>
        <Minimize2 size={14} aria-hidden="true" />
      </HeaderButton>
      <div className="flex">
        <WindowButton title={t("nav.minimise")} onClick={() => void call("WindowMinimise")}>
          <Minus size={14} aria-hidden="true" />
        </WindowButton>
        <WindowButton title={maximised ? t("nav.restore") : t("nav.maximise")} onClick={toggleMaximise}>
          {maximised ? <Copy size={12} aria-hidden="true" /> : <Square size={12} aria-hidden="true" />}
        </WindowButton>
        <WindowButton title={t("nav.close")} danger onClick={() => void call("WindowQuit")}>
          <X size={15} aria-hidden="true" />
        </WindowButton>
      </div>
    </header>
  );
}
