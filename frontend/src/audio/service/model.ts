// The audio settings on the page: the record of the core as a part of the
// Preferences, the device lists of its pickers, and the rules the form
// keeps (the pre-roll between 0 and 60, the levels in steps of 5).
import type { SettingsPart } from "../../core/settings/parts";

/** `AudioSettings` of the core. */
export interface AudioSettings {
  from_radio: string;
  to_radio: string;
  recording_device: string;
  listening_device: string;
  qso_record: boolean;
  qso_dir: string;
  preroll_seconds: number;
  ptt_method: string;
  ptt_port: string;
  format: "wav" | "mp3" | string;
  from_gain: number;
  mic_gain: number;
  tx_gain: number;
  qso_play_gain: number;
}

/** One endpoint as the core lists it. */
export interface AudioDevice {
  id: string;
  name: string;
  default: boolean;
}

export const audioPart: SettingsPart<AudioSettings> = {
  key: "audio",
  ops: ["GetAudioSettings", "SaveAudioSettings"],
  load: (call) => call("GetAudioSettings"),
  save: (call, s) => call("SaveAudioSettings", s).then(() => {}),
};

/** The pre-roll field: whole seconds from 0 to 60; what is not a number is 0. */
export function prerollValue(text: string | number): number {
  const n = Math.trunc(Number(text));
  if (!Number.isFinite(n) || n < 0) return 0;
  return Math.min(n, 60);
}

export const LEVEL_MIN = 10;
export const LEVEL_MAX = 300;
export const LEVEL_STEP = 5;

/** A stored level as the slider shows it: 10 to 300 in steps of 5. */
export function sliderLevel(pct: number): number {
  if (!Number.isFinite(pct)) return 100;
  const stepped = Math.round(pct / LEVEL_STEP) * LEVEL_STEP;
  return Math.min(LEVEL_MAX, Math.max(LEVEL_MIN, stepped));
}

export interface DeviceOption {
  value: string;
  label: string;
}

/**
 * The choices of a device picker: the system default first (the empty id),
 * then every device by name with the system's default marked. A device the
 * settings name that is no longer listed stays selectable under its id, so
 * opening the dialog does not silently change what is saved.
 */
export function deviceOptions(
  devices: readonly AudioDevice[],
  selected: string,
  noneLabel: string,
  defaultMark: string,
): DeviceOption[] {
  const options: DeviceOption[] = [{ value: "", label: noneLabel }];
  for (const d of devices) options.push({ value: d.id, label: d.default ? `${d.name} ${defaultMark}` : d.name });
  if (selected && !devices.some((d) => d.id === selected)) options.push({ value: selected, label: selected });
  return options;
}

/** A voice-keyer slot as the core lists it. */
export interface DVKMessage {
  slot: number;
  label: string;
  has_audio: boolean;
  duration_sec: number;
}

/** What the voice keyer is doing ("audio:status"). */
export interface DVKStatus {
  recording: boolean;
  playing: boolean;
  rec_slot: number;
}

/** A slot's audio as the settings show it: a check mark and the length, or a dash. */
export function slotState(m: DVKMessage): string {
  return m.has_audio ? `✓ ${m.duration_sec.toFixed(1)} s` : "—";
}
