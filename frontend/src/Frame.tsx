import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";

import { call, errorText, on } from "./bridge";
import { contestController } from "./interchange/contest/controller";
import { ContestHost, ContestView, DupeBadge } from "./interchange/contest/ContestView";
import { QslManagerView } from "./online/logbooks/QslManagerView";
import { useLanguage } from "./core/i18n/LanguageProvider";
import { SendToHost } from "./logbook/qso/SendToHost";
import { EmailHost } from "./online/email/EmailHost";
import { QSLDesignerHost } from "./qslcard/Designer";
import { SendCardHost } from "./qslcard/SendCard";
import { EntryStrip } from "./logbook/qso/EntryStrip";
import { FlexBandFollower } from "./rig/cat/flex";
import { followRig, rigStore } from "./rig/cat/rig";
import { FlexConsole } from "./rig/flex/FlexConsole";
import { IcomConsole } from "./rig/cat/IcomConsole";
import { YaesuConsole } from "./rig/cat/YaesuConsole";
import { LogbookHost, logbookController } from "./logbook/qso/LogbookHost";
import { AdifHost } from "./interchange/adif/AdifHost";
import { FileTransfers } from "./core/files/FileTransfers";
import { AlertsHost } from "./cluster/alerts/AlertsHost";
import { ClusterHost } from "./cluster/spots/ClusterHost";
import { ClusterPane, ClusterView } from "./cluster/spots/ClusterView";
import { tuneToSpot, type SpotActions } from "./cluster/spots/spotActions";
import { BandMapDock, BandMapTab } from "./cluster/bandmap/BandMap";
import { GreatCircleMap } from "./refdata/maps/GreatCircleMap";
import { LocatorMap } from "./refdata/maps/LocatorMap";
import { StatsView } from "./logbook/stats/StatsView";
import { StationControl } from "./station/StationControl";
import { RigReadout } from "./rig/cat/RigReadout";
import { EntryDetails } from "./logbook/qso/EntryDetails";
import { AwardsView } from "./awards/tables/AwardsView";
import { AwardDefsButton } from "./awards/defs/AwardDefsButton";
import { MAIN_PANE_STORAGE, RecentPane } from "./logbook/qso/RecentPane";
import { RecentQSOs } from "./logbook/qso/RecentQSOs";
import { useStore } from "./logbook/qso/store";
import { WorkedBeforePanel } from "./logbook/qso/WorkedBeforePanel";
import { gridStates } from "./core/prefs/gridState";
import { storePref } from "./core/prefs/mirror";
import { localGet, localSet } from "./core/prefs/storage";
import { AboutDialog } from "./core/shell/AboutDialog";
import { currentKeyState, hasMenuAction, runKeyAction, runMenuAction } from "./core/shell/actions";
import { ClosingOverlay, stepsOf, type ShutdownStep } from "./core/shell/ClosingOverlay";
import { CompactStrip } from "./core/shell/CompactStrip";
import { FirstRunDialog } from "./core/shell/FirstRunDialog";
import { decideKey, dialogShown, isField } from "./core/shell/keys";
import { MainTabs } from "./core/shell/MainTabs";
import { NetControl } from "./cluster/nets/NetControl";
import { Outbox } from "./core/shell/Outbox";
import { buildMenus, type MenuAction } from "./core/shell/menus";
import { Messages } from "./core/shell/messages";
import { DEFAULT_PANES, loadPanes } from "./core/shell/panes";
import type { SecretStatus } from "./core/shell/PassphraseSection";
import type { ProfileSummary } from "./core/shell/ProfileSwitcher";
import { StatusBar, type DBConnectionInfo } from "./core/shell/StatusBar";
import { ACTIVE_TAB_KEY, initialTab, tabAfterClosing, type TabId } from "./core/shell/tabs";
import { UnlockDialog } from "./core/shell/UnlockDialog";
import { UpdateBannerView } from "./core/shell/UpdateBannerView";
import { WhatsNewDialog, type ChangelogEntry } from "./core/shell/WhatsNewDialog";
import { AUTOFOCUS_WB_KEY, WorkedFocus, workedCount } from "./core/shell/workedFocus";
import { startupFailure, type StartupStatus } from "./startup";
import { downloadAllReferenceLists } from "./awards/refs/refs";
import { ScpPanel } from "./refdata/lists/ScpPanel";
import { useScpStatus } from "./refdata/lists/useScpStatus";
import { PreferencesDialog } from "./core/settings/PreferencesDialog";
import { announceSettingsSaved } from "./core/settings/saved";
import { voiceKeyerStore } from "./audio/service/dvk";
import { VoiceKeyerPanel } from "./audio/service/VoiceKeyerPanel";
import { KeyerController } from "./audio/cw/keyer/controller";
import { KeyerPanel } from "./audio/cw/keyer/KeyerPanel";
import { ChatPanel, LiveStationsPanel } from "./cluster/team/TeamPanels";
import { CWDecoderStrip } from "./audio/cw/decoder/CWDecoderStrip";
import { CW_DECODER_KEY } from "./audio/cw/decoder/model";
import { onAir, unreadLabel } from "./cluster/team/model";
import { useChat, useLive } from "./cluster/team/useTeam";
import { TitleBar } from "./TitleBar";
import { useRotatorHeading } from "./station/RotatorViews";
import { StationHeaderTools, StationPanels } from "./station/StationTools";
import { MotorChip } from "./station/MotorCard";

type Check = { state: "pending" } | { state: "ok" } | { state: "failed"; lines: [string, string] };

// The donation page of the program's makers.
export const DONATE_URL = "https://karvex.example/donate";
// The status line after a refreshed country file stays this long.
const CTY_DONE_MS = 4000;

const BANDMAP_SHOW = "bandmap.show";
// The super check partial panel is shown unless this is "0".
const SHOW_SCP = "karvex.showScp";
const BANDMAP_SIDE = "bandmap.side";
// The live stations panel is hidden unless this is "1".
const SHOW_LIVE = "karvex.showLiveStations";

/** The menu entries the frame carries out itself; the others belong to views. */
const FRAME_ACTIONS: ReadonlySet<MenuAction> = new Set<MenuAction>([
  "exit",
  "preferences",
  "qslManager",
  "statistics",
  "stationControl",
  "cwDecoder",
  "net",
  "contest",
  "sendLog",
  "donate",
  "whatsNew",
  "about",
  "refreshCty",
  "downloadRefs",
]);

/** An entry is there to choose when the frame or a view carries it out. */
function menuAvailable(action: MenuAction): boolean {
  return FRAME_ACTIONS.has(action) || hasMenuAction(action);
}

/** The page's one message area: the status line and the toast queue. */
export const messages = new Messages();

/** Asks an operation the frame can live without (its part may not be there). */
function optional<T>(op: string, ...args: unknown[]): Promise<T | null> {
  return call(op, ...args).then(
    (v: T) => v,
    () => null,
  );
}

/** The window's frame: title bar, tabs, status bar, and the layers above them. */
export function Frame() {
  const { t, chosen: languageChosen } = useLanguage();
  const [check, setCheck] = useState<Check>({ state: "pending" });
  const [active, setActive] = useState<TabId>(() => initialTab(localGet(ACTIVE_TAB_KEY)));
  const [openTabs, setOpenTabs] = useState<ReadonlySet<TabId>>(new Set());
  // Bumped when the award definitions changed: the Awards tab reads them again.
  const [awardsRead, setAwardsRead] = useState(0);
  const [compact, setCompact] = useState(false);
  const [prefsSection, setPrefsSection] = useState<string | null>(null);
  const [aboutOpen, setAboutOpen] = useState(false);
  const [firstRunOpen, setFirstRunOpen] = useState(false);
  const [unlockOpen, setUnlockOpen] = useState(false);
  const [whatsNew, setWhatsNew] = useState<ChangelogEntry[] | null>(null);
  // The notes new since the last run, asked once per page start.
  const [unseenNotes, setUnseenNotes] = useState<ChangelogEntry[] | null>(null);
  const [steps, setSteps] = useState<ShutdownStep[] | null>(null);
  const [profiles, setProfiles] = useState<ProfileSummary[]>([]);
  const [activeProfile, setActiveProfile] = useState<ProfileSummary | null>(null);
  const [qsoCount, setQsoCount] = useState<number | null>(null);
  const [dbInfo, setDbInfo] = useState<DBConnectionInfo | null>(null);
  const [smtpConfigured, setSmtpConfigured] = useState(false);
  const [sendingLog, setSendingLog] = useState(false);
  const [ctyRefreshing, setCtyRefreshing] = useState(false);
  const [refsDownloading, setRefsDownloading] = useState(false);
  const [bandMap, setBandMap] = useState(() => ({
    show: localGet(BANDMAP_SHOW) === "1",
    side: localGet(BANDMAP_SIDE) === "left" ? "left" : "right",
  }));
  const [panes, setPanes] = useState<{ left: string; right: string }>(DEFAULT_PANES);
  const [scpStatus, readScpStatus] = useScpStatus(check.state === "ok");
  const [showScp, setShowScp] = useState(() => localGet(SHOW_SCP) !== "0");
  const [showLive, setShowLive] = useState(() => localGet(SHOW_LIVE) === "1");
  const [cwDecoderOn, setCWDecoderOn] = useState(() => localGet(CW_DECODER_KEY) === "1");
  const chat = useChat(check.state === "ok");
  const onMySQL = dbInfo?.backend === "mysql";
  const liveStatus = useLive(check.state === "ok" && onMySQL);
  // The rig control tells the CAT backend; its console tab is there while it runs.
  const rig = useStore(rigStore);
  const catBackend = rig.backend ?? "";
  const rigReady = rig.connected && (rig.freq_hz ?? 0) > 0;
  const shownTabs = useMemo<ReadonlySet<TabId>>(() => {
    const s = new Set(openTabs);
    if (catBackend === "flex" || catBackend === "icom" || catBackend === "yaesu") s.add(catBackend);
    return s;
  }, [openTabs, catBackend]);
  // The log views: their state outlives the tabs that show it.
  const logbook = useMemo(
    () => logbookController({ status: (s) => messages.setStatus(s), toast: (s) => messages.toast(s) }),
    [],
  );
  const contest = useMemo(() => contestController(), []);
  const contestRunning = useStore(contest.state).settings.active;
  const exportNotices = useMemo(() => ({ status: (s: string) => messages.setStatus(s), toast: (s: string) => messages.toast(s) }), []);
  const logState = useStore(logbook.log);
  const wbState = useStore(logbook.wb);
  const entryRadio = useStore(logbook.entryRadio);
  const voiceKeyerShown = useStore(voiceKeyerStore).enabled;
  // The CW keyer panel follows the core from the start: its keys and its Tools entry work once its settings are read.
  const keyer = useMemo(() => new KeyerController(call, on, (text) => messages.setStatus(text)), []);
  useEffect(() => keyer.start(), [keyer]);
  const cwKeyerShown = useStore(keyer.store).settings?.enabled === true;
  const logContext = useStore(logbook.context);
  const [rotatorHeading] = useRotatorHeading();
  // A spot clicked anywhere fills the call; a double click (a click on a band map) tunes.
  const spotActions = useMemo<SpotActions>(
    () => ({ pick: (s) => logbook.fillEntryCall(s.dx_call), tune: (s) => void tuneToSpot(s, (text) => messages.setStatus(text)) }),
    [logbook],
  );
  const workedFocus = useRef(new WorkedFocus());
  const activeRef = useRef(active);
  activeRef.current = active;
  // The log view counts the log at every reload; until then the start's count.
  const shownCount = logState.total ?? qsoCount;

  const loadProfiles = useCallback(async () => {
    const [list, current] = await Promise.all([
      optional<ProfileSummary[]>("ListProfiles"),
      optional<ProfileSummary>("GetActiveProfile"),
    ]);
    setProfiles(Array.isArray(list) ? list : []);
    setActiveProfile(current);
    if (current) gridStates.setProfile(current.id);
  }, []);

  const loadFrameData = useCallback(() => {
    void loadProfiles();
    void optional<number>("CountQSO").then((n) => setQsoCount(typeof n === "number" ? n : null));
    void optional<DBConnectionInfo>("GetDBConnectionInfo").then(setDbInfo);
    void optional<boolean>("SMTPConfigured").then((v) => setSmtpConfigured(v === true));
  }, [loadProfiles]);

  // The panes may show the console of the backend that now runs.
  useEffect(() => {
    void loadPanes(catBackend).then(setPanes);
  }, [catBackend]);

  // Start checks: a core that could not start says why, and nothing else is asked.
  useEffect(() => {
    let live = true;
    // A rejected call is left to the global hook, which logs it.
    void call("GetStartupStatus").then((status: StartupStatus) => {
      if (!live) return;
      const lines = startupFailure(status);
      setCheck(lines ? { state: "failed", lines } : { state: "ok" });
      if (lines) return;
      void optional<{ callsign?: string }>("GetStationSettings").then((s) => {
        if (live && s && !s.callsign) setFirstRunOpen(true);
      });
      void optional<SecretStatus>("GetSecretStatus").then((s) => {
        if (live && s?.has_passphrase && !s.unlocked) setUnlockOpen(true);
      });
      void optional<ChangelogEntry[]>("GetWhatsNew").then((list) => {
        if (live && Array.isArray(list) && list.length > 0) setUnseenNotes(list);
      });
      loadFrameData();
    });
    return () => {
      live = false;
    };
  }, [loadFrameData]);

  // Once the start dialogs are gone the operator types a call: the strip
  // takes the keyboard. After the dialog library handed the focus back to
  // where it was before the dialog, hence the next turn.
  const notesShown = whatsNew ?? (languageChosen && !unlockOpen && !firstRunOpen ? unseenNotes : null);
  const startDone = check.state === "ok" && languageChosen && !unlockOpen && !firstRunOpen && notesShown === null;
  useEffect(() => {
    if (!startDone) return;
    const id = setTimeout(() => logbook.focusEntry(), 0);
    return () => clearTimeout(id);
  }, [startDone, logbook]);

  // The core's events.
  useEffect(() => {
    const offs = [
      on("toast", (p) => messages.toast(typeof p === "string" ? p : String(p ?? ""))),
      on("shutdown:start", (p) => setSteps(stepsOf(p))),
      on("shutdown:update", (p) => setSteps(stepsOf(p))),
      on("shutdown:done", (p) => setSteps(stepsOf(p))),
      on("profile:changed", (p) => {
        gridStates.setProfile(p);
        loadFrameData();
      }),
      // The status bar names the logbook in use.
      on("logbook:changed", () => void optional<DBConnectionInfo>("GetDBConnectionInfo").then(setDbInfo)),
    ];
    return () => offs.forEach((off) => off());
  }, [loadFrameData]);

  // The rig's state for the status bar and the entry strip, once.
  useEffect(() => followRig(), []);

  // A FlexRadio takes the antennas and power of the entry strip's band and
  // mode. The strip has no band lock: its band always follows.
  const flexBands = useMemo(() => new FlexBandFollower(call), []);
  useEffect(
    () =>
      flexBands.update({
        backend: catBackend,
        band: entryRadio.band,
        mode: entryRadio.mode,
        bandLocked: false,
        ready: rigReady,
      }),
    [flexBands, catBackend, entryRadio.band, entryRadio.mode, rigReady],
  );

  // Pending grid states reach the settings before the page goes away.
  useEffect(() => {
    const flush = () => gridStates.flush();
    window.addEventListener("pagehide", flush);
    return () => window.removeEventListener("pagehide", flush);
  }, []);

  // The window's global keys.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      // A dialog's own Escape has already closed it (and marked the key
      // handled) when the key reaches the window.
      const dialogOpen = e.defaultPrevented || dialogShown(document);
      const action = decideKey(e, currentKeyState(isField(document.activeElement), dialogOpen));
      if (action && runKeyAction(action)) e.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const selectTab = useCallback((tab: TabId) => {
    setActive(tab);
    void storePref(ACTIVE_TAB_KEY, tab);
  }, []);

  // A call worked before brings its tab forward, when the General section says so.
  useEffect(() => {
    if (workedFocus.current.shouldJump(wbState, activeRef.current, localGet(AUTOFOCUS_WB_KEY))) selectTab("worked");
  }, [wbState, selectTab]);

  const openTab = useCallback(
    (tab: TabId) => {
      setOpenTabs((s) => new Set(s).add(tab));
      selectTab(tab);
    },
    [selectTab],
  );

  const closeTab = useCallback(
    (tab: TabId) => {
      setOpenTabs((s) => {
        const next = new Set(s);
        next.delete(tab);
        return next;
      });
      const after = tabAfterClosing(active, tab);
      if (after !== active) selectTab(after);
    },
    [active, selectTab],
  );

  const toggleTab = (tab: TabId) => (openTabs.has(tab) ? closeTab(tab) : openTab(tab));

  // A console tab goes away with its backend; the view shown goes with it.
  useEffect(() => {
    if ((active === "flex" || active === "icom" || active === "yaesu") && !shownTabs.has(active)) selectTab("recent");
  }, [active, shownTabs, selectTab]);

  const sendLog = () => {
    setSendingLog(true);
    call("SendLogToDeveloper")
      .then(
        () => messages.toast(t("help.sendLogThanks")),
        (err) => messages.toast(t("help.sendLogFailed", { err: errorText(err) })),
      )
      .finally(() => setSendingLog(false));
  };

  const refreshCty = () => {
    if (ctyRefreshing) return;
    setCtyRefreshing(true);
    call("RefreshCtyDat")
      .then(
        (info: { entities: number }) => messages.setStatus(t("tools.ctyDone", { n: info.entities }), CTY_DONE_MS),
        (err) => messages.setStatus(t("tools.ctyFailed", { err: errorText(err) })),
      )
      .finally(() => setCtyRefreshing(false));
  };

  const downloadRefs = () => {
    if (refsDownloading) return;
    setRefsDownloading(true);
    downloadAllReferenceLists()
      .then(
        (summary) => messages.toast(t("tools.refsDone", { summary })),
        (err) => messages.setStatus(t("tools.refsFailed", { err: errorText(err) })),
      )
      .finally(() => setRefsDownloading(false));
  };

  const onMenuAction = (action: MenuAction) => {
    switch (action) {
      case "exit":
        void call("QuitApp");
        return;
      case "preferences":
        setPrefsSection("station");
        return;
      case "qslManager":
        openTab("qslmgr");
        return;
      case "statistics":
        openTab("stats");
        return;
      case "stationControl":
        openTab("station");
        return;
      case "cwDecoder":
        switchCWDecoder(!cwDecoderOn);
        return;
      case "net":
        toggleTab("net");
        return;
      case "contest":
        toggleTab("contest");
        return;
      case "sendLog":
        sendLog();
        return;
      case "donate":
        void call("BrowserOpenURL", DONATE_URL).catch((err) => messages.setStatus(errorText(err)));
        return;
      case "whatsNew":
        void optional<ChangelogEntry[]>("GetChangelog").then((list) => {
          if (Array.isArray(list) && list.length > 0) setWhatsNew(list);
          else messages.toast(t("whatsNew.empty"));
        });
        return;
      case "about":
        setAboutOpen(true);
        return;
      case "refreshCty":
        refreshCty();
        return;
      case "downloadRefs":
        downloadRefs();
        return;
      default:
        // The rest is the work of the views that own it.
        runMenuAction(action);
    }
  };

  const menus = useMemo(
    () =>
      buildMenus(
        {
          qsoCount: shownCount,
          exporting: false,
          selectedCount: logState.selected.length,
          cwKeyerShown,
          voiceKeyerShown,
          cwDecoderOn,
          netOn: openTabs.has("net"),
          contestOn: openTabs.has("contest"),
          ctyRefreshing,
          refsDownloading,
          smtpConfigured,
          sendingLog,
        },
        t,
      ),
    [shownCount, logState.selected.length, openTabs, smtpConfigured, sendingLog, ctyRefreshing, refsDownloading, cwDecoderOn, voiceKeyerShown, cwKeyerShown, t],
  );

  const setCompactMode = (on: boolean) => {
    setCompact(on);
    void call("SetCompactMode", on).catch((err) => messages.setStatus(errorText(err)));
  };

  const toggleScp = () => {
    const show = !showScp;
    setShowScp(show);
    void storePref(SHOW_SCP, show ? "1" : "0");
  };

  const switchCWDecoder = (on: boolean) => {
    setCWDecoderOn(on);
    localSet(CW_DECODER_KEY, on ? "1" : "0");
  };

  const toggleLive = () => {
    const show = !showLive;
    setShowLive(show);
    void storePref(SHOW_LIVE, show ? "1" : "0");
  };

  const toggleBandMap = () => {
    const show = !bandMap.show;
    setBandMap({ ...bandMap, show });
    void storePref(BANDMAP_SHOW, show ? "1" : "0");
  };

  // Net control logs through the core; the log views are told afterwards.
  const netView = <NetControl onLogged={() => void logbook.afterChange()} notify={(s) => messages.toast(s)} />;

  // The FlexRadio console hands the host a report for the entry strip, and
  // the radio's CW speed for the keyer panel keying that radio.
  const flexView = <FlexConsole onRst={(r) => logbook.fillRstSent(r)} onCWSpeed={(wpm) => void keyer.followRadioSpeed(wpm)} />;

  // The views a Main pane can show.
  const paneView = (id: string): ReactNode => {
    if (id === "recent") return <RecentPane controller={logbook} />;
    if (id === "map1") return <GreatCircleMap locator={logContext.locator} callsign={wbState.call} />;
    if (id === "map2") return <LocatorMap locator={logContext.locator} callsign={wbState.call} band={entryRadio.band} revision={logState.rows} />;
    if (id === "cluster") return <ClusterPane actions={spotActions} />;
    if (id === "worked") return <WorkedBeforePanel controller={logbook} storageName={MAIN_PANE_STORAGE} />;
    if (id === "flex") return flexView;
    if (id === "icom") return <IcomConsole onRst={(r) => logbook.fillRstSent(r)} />;
    if (id === "yaesu") return <YaesuConsole onRst={(r) => logbook.fillRstSent(r)} onKeySpeed={(wpm) => void keyer.setSpeed(wpm, true)} />;
    if (id === "netcontrol") return netView;
    return null;
  };

  // The entry line stands at the same place in both layouts, so that what
  // is typed in it survives switching compact mode on and off.
  const entryArea = (withOutbox: boolean) => (
    <>
      <div className="flex items-start">
        <div className="min-w-0 flex-1">
          <EntryStrip controller={logbook} notices={{ status: (s) => messages.setStatus(s), toast: (s) => messages.toast(s) }} />
        </div>
        <DupeBadge contest={contest} />
        {withOutbox && (
          <div className="shrink-0 self-stretch border-b border-border bg-card">
            <Outbox toast={(s) => messages.toast(s)} status={(s) => messages.setStatus(s)} />
          </div>
        )}
      </div>
      {/* The panels under the entry share the height with the tabs: on a
          small screen with every panel open they scroll here rather than
          squeezing the log grid to nothing. */}
      <div className="min-h-0 shrink overflow-y-auto" data-entry-panels>
        <CWDecoderStrip
          on={cwDecoderOn}
          mode={entryRadio.mode}
          onFailed={(message) => {
            messages.toast(message);
            switchCWDecoder(false);
          }}
          onPick={(word) => logbook.fillEntryCall(word)}
        />
        <VoiceKeyerPanel mode={entryRadio.mode} />
        <KeyerPanel keyer={keyer} />
        {withOutbox && <StationPanels band={entryRadio.band} locator={logContext.locator} callsign={wbState.call} heading={rotatorHeading} />}
        {/* The compact layout keeps the entry line alone. */}
        {withOutbox && <EntryDetails controller={logbook} />}
      </div>
    </>
  );

  const scpPanel = scpStatus?.enabled && showScp && (
    <ScpPanel
      callsign={wbState.call}
      status={scpStatus}
      onPick={(c) => logbook.fillEntryCall(c)}
      onStatus={readScpStatus}
    />
  );

  const dock = bandMap.show && (
    <aside
      className={`w-[300px] shrink-0 border-border bg-card ${bandMap.side === "left" ? "border-r" : "border-l"}`}
      data-bandmap-dock={bandMap.side}
    >
      <BandMapDock actions={spotActions} entryBand={entryRadio.band} />
    </aside>
  );

  return (
    <div
      className="flex h-full flex-col bg-background text-foreground"
      data-startup={check.state}
      data-compact={compact ? "1" : "0"}
    >
      {compact ? (
        <>
          <CompactStrip
            callsign={activeProfile?.callsign ?? ""}
            band={entryRadio.band}
            mode={entryRadio.mode}
            rigArea={<RigReadout badges={false} onError={(text) => messages.setStatus(text)} />}
            onExit={() => setCompactMode(false)}
          />
          {entryArea(false)}
        </>
      ) : (
        <>
          <TitleBar
            menus={menus}
            onMenuAction={onMenuAction}
            menuAvailable={menuAvailable}
            menuUnavailableTitle={t("menu.notYet")}
            onAbout={() => setAboutOpen(true)}
            activeProfile={activeProfile}
            profiles={profiles}
            onActivateProfile={(id) =>
              void call("ActivateProfile", id).catch((err) => messages.setStatus(errorText(err)))
            }
            onManageProfiles={() => setPrefsSection("profiles")}
            onSetStation={() => setPrefsSection("station")}
            scpShown={scpStatus?.enabled ? showScp : undefined}
            onToggleScp={toggleScp}
            chat={chat.state.available ? { shown: chat.state.open, unread: unreadLabel(chat.state.unread), onToggle: chat.toggle } : undefined}
            live={onMySQL ? { shown: showLive, count: liveStatus.stations.length, onToggle: toggleLive } : undefined}
            rigArea={<RigReadout onError={(text) => messages.setStatus(text)} />}
            antennaArea={<MotorChip onOpenSettings={() => setPrefsSection("antenna")} />}
            bandMapShown={bandMap.show}
            onToggleBandMap={toggleBandMap}
            cwKeyerShown={cwKeyerShown}
            onToggleCWKeyer={() => void keyer.setEnabled(!cwKeyerShown)}
            cwDecoderOn={cwDecoderOn}
            onToggleCWDecoder={() => switchCWDecoder(!cwDecoderOn)}
            onCompact={() => setCompactMode(true)}
            stationTools={<StationHeaderTools heading={rotatorHeading} onOpenRotator={() => setPrefsSection("rotator")} />}
          />
          {entryArea(true)}
          {onMySQL && showLive && <LiveStationsPanel stations={liveStatus.stations} />}
          {chat.state.available && chat.state.open && <ChatPanel state={chat.state} onSend={chat.send} />}
          {scpPanel}
          {check.state === "failed" && (
            <p
              role="alert"
              className="m-3 rounded border border-danger-border bg-danger-muted px-3 py-2 text-sm text-danger-muted-foreground select-text"
            >
              {check.lines[0]}
              <br />
              {check.lines[1]}
            </p>
          )}
          {/* Room for the tab bar, a grid header and several rows whatever the panels above hold. */}
          <div className="flex min-h-[22rem] flex-1">
            {bandMap.side === "left" && dock}
            <MainTabs
              state={{ active, open: shownTabs, contestRunning }}
              onSelect={selectTab}
              onClose={closeTab}
              badges={{ worked: workedCount(wbState) }}
              panels={{
                main: (
                  <div className="grid h-full grid-cols-2 gap-2 p-2">
                    <div className="min-h-0 min-w-0 overflow-hidden rounded border border-border bg-card" data-pane={panes.left}>
                      {paneView(panes.left)}
                    </div>
                    <div className="min-h-0 min-w-0 overflow-hidden rounded border border-border bg-card" data-pane={panes.right}>
                      {paneView(panes.right)}
                    </div>
                  </div>
                ),
                recent: <RecentQSOs controller={logbook} />,
                cluster: <ClusterView actions={spotActions} />,
                bandmap: <BandMapTab actions={spotActions} />,
                stats: <StatsView />,
                station: <StationControl />,
                worked: <WorkedBeforePanel controller={logbook} />,
                awards: (
                  <AwardsView key={awardsRead} toolbar={<AwardDefsButton onChanged={() => setAwardsRead((n) => n + 1)} />} />
                ),
                contest: <ContestView contest={contest} />,
                net: netView,
                qslmgr: <QslManagerView controller={logbook} />,
                flex: flexView,
                icom: <IcomConsole onRst={(r) => logbook.fillRstSent(r)} />,
                yaesu: <YaesuConsole onRst={(r) => logbook.fillRstSent(r)} onKeySpeed={(wpm) => void keyer.setSpeed(wpm, true)} />,
              }}
            />
            {bandMap.side !== "left" && dock}
          </div>
          <StatusBar
            qsoCount={shownCount}
            messages={messages}
            dbInfo={dbInfo}
            onCluster={() => selectTab("cluster")}
            onPreferences={setPrefsSection}
            onAir={onAir(liveStatus.ageSec)}
          />
        </>
      )}
      <LogbookHost controller={logbook} enabled={check.state === "ok"} />
      {check.state === "ok" && <AdifHost messages={messages} reload={() => void logbook.reload()} />}
      {check.state === "ok" && <SendToHost messages={messages} />}
      {check.state === "ok" && <EmailHost messages={messages} />}
      {check.state === "ok" && <QSLDesignerHost />}
      {check.state === "ok" && <SendCardHost messages={messages} />}
      <FileTransfers />
      {check.state === "ok" && <AlertsHost messages={messages} />}
      {check.state === "ok" && <ClusterHost />}
      <ContestHost contest={contest} logbook={logbook} notices={exportNotices} enabled={check.state === "ok"} />
      <AboutDialog open={aboutOpen} onOpenChange={setAboutOpen} />
      <UpdateBannerView enabled={check.state === "ok"} />
      {/* One start dialog at a time, each modal and so alone usable: the
          language (its own layer, drawn beside the frame), then the
          passwords, then the station. */}
      <UnlockDialog open={languageChosen && unlockOpen} onClose={() => setUnlockOpen(false)} />
      <FirstRunDialog
        open={languageChosen && !unlockOpen && firstRunOpen}
        onDone={() => {
          setFirstRunOpen(false);
          announceSettingsSaved();
          void loadProfiles();
          void logbook.reload();
        }}
      />
      {/* What is new since the last run waits for the start dialogs. */}
      <WhatsNewDialog
        entries={notesShown}
        onClose={() => {
          setWhatsNew(null);
          setUnseenNotes(null);
        }}
      />
      <PreferencesDialog
        section={prefsSection}
        onSection={setPrefsSection}
        onClose={() => setPrefsSection(null)}
        onSaved={() => {
          announceSettingsSaved();
          loadFrameData();
        }}
        catBackend={catBackend}
        onPanesChanged={() => void loadPanes(catBackend).then(setPanes)}
      />
      <ClosingOverlay steps={steps} />
    </div>
  );
}
