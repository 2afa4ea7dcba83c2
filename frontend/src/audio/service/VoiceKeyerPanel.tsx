import { useCallback, useEffect, useRef, useState } from "react";

import { call, errorText, on } from "../../bridge";
import { useT } from "../../core/i18n/LanguageProvider";
import { useStore } from "../../logbook/qso/store";
import { localGet, localSet } from "../../core/prefs/storage";
import { settingsSaved } from "../../core/settings/saved";
import { registerKeyAction, registerKeyState, registerMenuAction } from "../../core/shell/actions";
import {
  autoCqSecs,
  DVK_AUTO_CQ_KEY,
  DVK_AUTO_CQ_SECS_KEY,
  isCqLabel,
  runCqLoop,
  setVoiceKeyerEnabled,
  slotText,
  transmitsOn,
  voiceKeyerStore,
  type DVKMessage,
  type DVKStatus,
} from "./dvk";

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

/**
 * The voice keyer panel of the main window: one button per recorded slot,
 * the TX mark while a message goes out, Stop, and the automatic CQ loop.
 * It owns the Tools entry that shows it and the F1–F6 and Escape keys.
 */
export function VoiceKeyerPanel({ mode }: { mode: string }) {
  const t = useT();
  const { enabled, playing, looping } = useStore(voiceKeyerStore);
  const [messages, setMessages] = useState<DVKMessage[]>([]);
  const [notice, setNotice] = useState("");
  const [autoCq, setAutoCq] = useState(() => localGet(DVK_AUTO_CQ_KEY) === "1");
  const [gapText, setGapText] = useState(() => String(autoCqSecs(localGet(DVK_AUTO_CQ_SECS_KEY))));

  // What the keys and the loop read between renders.
  const now = useRef({ enabled, mode, messages, autoCq });
  now.current = { enabled, mode, messages, autoCq };
  // The current loop: its number and slot; a new number cancels the old loop.
  const loop = useRef({ gen: 0, slot: 0 });

  useEffect(() => registerMenuAction("voiceKeyer", () => setVoiceKeyerEnabled(!voiceKeyerStore.get().enabled)), []);

  const load = useCallback(() => {
    call("GetDVKMessages").then(
      (list: unknown) => setMessages(Array.isArray(list) ? (list as DVKMessage[]) : []),
      () => {},
    );
  }, []);

  useEffect(() => {
    if (!enabled) return;
    load();
    call("GetDVKStatus").then(
      (s: DVKStatus) => voiceKeyerStore.set({ playing: s?.playing === true }),
      () => {},
    );
    const offStatus = on("audio:status", (p) => {
      const s = p as DVKStatus;
      voiceKeyerStore.set({ playing: s.playing === true });
      // A message recorded in the settings shows up here once it is filed.
      if (!s.recording) load();
    });
    const offSaved = settingsSaved.subscribe(load);
    return () => {
      offStatus();
      offSaved();
    };
  }, [enabled, load]);

  const cancelLoop = () => {
    loop.current = { gen: loop.current.gen + 1, slot: 0 };
    voiceKeyerStore.set({ looping: false });
  };

  // Switched off, the panel's loop ends with it.
  useEffect(() => {
    if (!enabled) cancelLoop();
  }, [enabled]);

  const startLoop = (slot: number) => {
    cancelLoop();
    const gen = loop.current.gen;
    loop.current = { gen, slot };
    voiceKeyerStore.set({ looping: true });
    void runCqLoop(slot, {
      play: (n) => call("DVKPlay", n),
      playing: async () => ((await call("GetDVKStatus")) as DVKStatus)?.playing === true,
      sleep,
      goOn: () =>
        loop.current.gen === gen && loop.current.slot === slot && now.current.enabled && transmitsOn(now.current.mode),
      gapSecs: () => autoCqSecs(localGet(DVK_AUTO_CQ_SECS_KEY)),
    }).finally(() => {
      if (loop.current.gen === gen) voiceKeyerStore.set({ looping: false });
    });
  };

  const playSlot = (slot: number) => {
    if (!transmitsOn(now.current.mode)) {
      setNotice(t("dvk.phoneOnly"));
      return;
    }
    setNotice("");
    const m = now.current.messages.find((x) => x.slot === slot);
    if (m && now.current.autoCq && isCqLabel(m.label)) {
      startLoop(slot);
      return;
    }
    cancelLoop();
    call("DVKPlay", slot).catch((e) => setNotice(errorText(e)));
  };

  const stop = () => {
    cancelLoop();
    void call("DVKStop").catch(() => {});
  };

  const keys = useRef({ playSlot, stop });
  keys.current = { playSlot, stop };
  useEffect(
    () =>
      registerKeyState(() => {
        const s = voiceKeyerStore.get();
        return { voiceKeyerOpen: s.enabled, voicePlaying: s.enabled && (s.playing || s.looping) };
      }),
    [],
  );
  useEffect(() => {
    const offs = [
      registerKeyAction("voiceMessage", (a) => a.kind === "voiceMessage" && keys.current.playSlot(a.n)),
      registerKeyAction("stopVoice", () => keys.current.stop()),
    ];
    return () => offs.forEach((off) => off());
  }, []);

  if (!enabled) return null;
  const recorded = messages.filter((m) => m.has_audio);
  return (
    <section className="flex flex-wrap items-center gap-2 border-b border-border bg-card px-2 py-1 text-xs" aria-label={t("dvk.panel")} data-voice-keyer>
      <span className="font-semibold">{t("dvk.title")}</span>
      {recorded.length === 0 && <span className="text-muted-foreground">{t("dvk.none")}</span>}
      {recorded.map((m) => (
        <button
          key={m.slot}
          type="button"
          className="rounded border border-border px-2 py-0.5 hover:bg-accent"
          data-dvk-play={m.slot}
          onClick={() => playSlot(m.slot)}
        >
          {slotText(m, t("au.message"))}
        </button>
      ))}
      {playing && (
        <span className="flex items-center gap-1 font-semibold text-danger" data-dvk-tx>
          <span className="inline-block h-2 w-2 animate-pulse rounded-full bg-danger" aria-hidden />
          TX
        </span>
      )}
      {/* In the gap of the CQ loop nothing plays, yet the next call is coming: Stop stays usable. */}
      <button type="button" className="rounded border border-border px-2 py-0.5 enabled:hover:bg-accent disabled:opacity-45" disabled={!playing && !looping} data-dvk-stop onClick={stop}>
        {t("au.stop")}
      </button>
      <label className="flex items-center gap-1">
        <input
          type="checkbox"
          name="dvk_auto_cq"
          checked={autoCq}
          onChange={(e) => {
            setAutoCq(e.target.checked);
            localSet(DVK_AUTO_CQ_KEY, e.target.checked ? "1" : "0");
          }}
        />
        {t("dvk.autoCq")}
      </label>
      <label className="flex items-center gap-1">
        {t("dvk.gap")}
        <input
          type="number"
          name="dvk_auto_cq_secs"
          min={0}
          max={120}
          className="w-14 rounded border border-border bg-background px-1"
          value={gapText}
          onChange={(e) => setGapText(e.target.value)}
          onBlur={() => {
            const secs = autoCqSecs(gapText);
            setGapText(String(secs));
            localSet(DVK_AUTO_CQ_SECS_KEY, String(secs));
          }}
        />
      </label>
      {notice && (
        <span role="alert" className="text-danger" data-dvk-notice>
          {notice}
        </span>
      )}
    </section>
  );
}
