// The page side of team chat and live status: what the core is asked and
// when, kept in two small hooks the frame uses.
import { useCallback, useEffect, useRef, useState } from "react";

import { call, errorText, on } from "../../bridge";
import { mhzToHz } from "../../logbook/qso/entry";
import { CHAT_HISTORY, mergeMessages, onlineStations, type ChatMessage, type ChatPresence, type LiveStation } from "./model";

const AVAILABLE_EVERY_MS = 10_000;
const ONLINE_EVERY_MS = 15_000;
const LIVE_EVERY_MS = 5_000;
const AFTER_QSO_MS = 1_500;

export interface ChatState {
  available: boolean;
  open: boolean;
  messages: ChatMessage[];
  online: ChatPresence[];
  unread: number;
  error: string;
}

/** The team chat: offered while the core says so, loaded when opened. */
export function useChat(enabled: boolean) {
  const [state, setState] = useState<ChatState>({ available: false, open: false, messages: [], online: [], unread: 0, error: "" });
  const openRef = useRef(false);
  openRef.current = state.open;

  const add = useCallback((incoming: ChatMessage[], countUnread: boolean) => {
    setState((s) => {
      const { list, added } = mergeMessages(s.messages, incoming);
      if (added === 0) return s;
      return { ...s, messages: list, unread: countUnread && !openRef.current ? s.unread + added : s.unread };
    });
  }, []);

  useEffect(() => {
    if (!enabled) return;
    let live = true;
    const ask = () =>
      void call("ChatAvailable").then(
        (v: boolean) => live && setState((s) => (s.available === (v === true) ? s : { ...s, available: v === true })),
        () => undefined,
      );
    ask();
    const id = setInterval(ask, AVAILABLE_EVERY_MS);
    const off = on("chat:message", (p) => add([p as ChatMessage], true));
    return () => {
      live = false;
      clearInterval(id);
      off();
    };
  }, [enabled, add]);

  // Open: the history at once, the operators online at once and every 15 s.
  useEffect(() => {
    if (!state.open || !state.available) return;
    let live = true;
    void call("GetChatHistory", CHAT_HISTORY).then(
      (list: ChatMessage[]) => live && Array.isArray(list) && add(list, false),
      (err) => live && setState((s) => ({ ...s, error: errorText(err) })),
    );
    const askOnline = () =>
      void call("GetOnlineOperators").then(
        (list: ChatPresence[]) => live && setState((s) => ({ ...s, online: Array.isArray(list) ? list : [] })),
        () => undefined,
      );
    askOnline();
    const id = setInterval(askOnline, ONLINE_EVERY_MS);
    return () => {
      live = false;
      clearInterval(id);
    };
  }, [state.open, state.available, add]);

  const toggle = useCallback(() => setState((s) => ({ ...s, open: !s.open, unread: s.open ? s.unread : 0 })), []);

  const send = useCallback(
    async (text: string): Promise<boolean> => {
      try {
        const stored = (await call("SendChatMessage", text)) as ChatMessage;
        add([stored], false);
        setState((s) => ({ ...s, error: "" }));
        return true;
      } catch (err) {
        setState((s) => ({ ...s, error: errorText(err) }));
        return false;
      }
    },
    [add],
  );

  return { state, toggle, send };
}

/** The live stations of a MySQL logbook and this station's on-air age. */
export function useLive(mysql: boolean) {
  const [stations, setStations] = useState<LiveStation[]>([]);
  const [ageSec, setAgeSec] = useState<number>(-1);

  useEffect(() => {
    let live = true;
    const askAge = () =>
      void call("LiveLastQSOAgeSec").then(
        (n: number) => live && setAgeSec(typeof n === "number" ? n : -1),
        () => undefined,
      );
    const askList = () => {
      if (!mysql) return;
      void call("GetLiveStations").then(
        (list: unknown) => live && setStations(onlineStations(list)),
        () => undefined,
      );
    };
    if (!mysql) setStations([]);
    askAge();
    askList();
    const timers: ReturnType<typeof setTimeout>[] = [];
    const id = setInterval(() => {
      askAge();
      askList();
    }, LIVE_EVERY_MS);
    const offs = [
      on("livestatus:updated", askList),
      on("qso:logged", () => {
        askAge();
        timers.push(setTimeout(askList, AFTER_QSO_MS));
      }),
    ];
    return () => {
      live = false;
      clearInterval(id);
      timers.forEach(clearTimeout);
      offs.forEach((off) => off());
    };
  }, [mysql]);

  return { stations, ageSec };
}

/** Tells the core where the entry is (frequency typed in MHz, sent in Hz). */
export function reportLiveActivity(freqMHz: string, band: string, mode: string): void {
  void call("ReportLiveActivity", mhzToHz(freqMHz) ?? 0, band, mode).catch(() => undefined);
}
