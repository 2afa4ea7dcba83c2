// The alert rules as the dialog edits them, and the page's side of a fired
// alert: the chime and the notice.

/** One alert rule, under the core's JSON keys; lists absent when empty. */
export interface AlertRule {
  id: string;
  name: string;
  enabled: boolean;
  calls?: string[];
  countries?: string[];
  continents?: string[];
  bands?: string[];
  modes?: string[];
  spotter_call?: string;
  spotter_continents?: string[];
  spotter_countries?: string[];
  sound: boolean;
  visual: boolean;
  email: boolean;
  again_after_min: number;
  skip_worked: boolean;
}

/** The payload of "alert:fired". */
export interface FiredAlert {
  rule: string;
  call: string;
  band: string;
  mode: string;
  freq_hz: number;
  country: string;
  comment: string;
  sound: boolean;
  visual: boolean;
}

export const LIST_KEYS = ["countries", "continents", "bands", "modes", "spotter_continents", "spotter_countries"] as const;
export type ListKey = (typeof LIST_KEYS)[number] | "calls";

/** A rule the user has just started: not saved yet, so its id is empty. */
export function newRule(name: string): AlertRule {
  return { id: "", name, enabled: true, sound: true, visual: true, email: false, again_after_min: 0, skip_worked: false };
}

/** Call patterns, one per line; blank lines dropped. */
export function linesToList(text: string): string[] {
  return text
    .split(/\r?\n/)
    .map((s) => s.trim())
    .filter((s) => s !== "");
}

/** The other lists, separated by commas. */
export function commasToList(text: string): string[] {
  return text
    .split(",")
    .map((s) => s.trim())
    .filter((s) => s !== "");
}

/** The rule with a list set, the key dropped when the list is empty. */
export function withList(rule: AlertRule, key: ListKey, list: string[]): AlertRule {
  const next = { ...rule };
  if (list.length > 0) next[key] = list;
  else delete next[key];
  return next;
}

/** A rule from the core, read defensively: missing fields take the zero value. */
export function ruleFrom(raw: unknown): AlertRule {
  const r = (raw ?? {}) as Partial<AlertRule>;
  const rule: AlertRule = {
    id: String(r.id ?? ""),
    name: String(r.name ?? ""),
    enabled: Boolean(r.enabled),
    sound: Boolean(r.sound),
    visual: Boolean(r.visual),
    email: Boolean(r.email),
    again_after_min: Number.isFinite(Number(r.again_after_min)) ? Math.trunc(Number(r.again_after_min)) : 0,
    skip_worked: Boolean(r.skip_worked),
  };
  let out = rule;
  for (const key of ["calls", ...LIST_KEYS] as ListKey[]) {
    const v = r[key];
    if (Array.isArray(v)) out = withList(out, key, v.map(String));
  }
  if (typeof r.spotter_call === "string" && r.spotter_call !== "") out.spotter_call = r.spotter_call;
  return out;
}

export function firedFrom(raw: unknown): FiredAlert | null {
  if (!raw || typeof raw !== "object") return null;
  const p = raw as Record<string, unknown>;
  return {
    rule: String(p.rule ?? ""),
    call: String(p.call ?? ""),
    band: String(p.band ?? ""),
    mode: String(p.mode ?? ""),
    freq_hz: Number(p.freq_hz ?? 0),
    country: String(p.country ?? ""),
    comment: String(p.comment ?? ""),
    sound: p.sound === true,
    visual: p.visual === true,
  };
}

/** A short two-tone chime; silent where the page has no audio. */
export function playChime(): void {
  const Ctx = (globalThis as { AudioContext?: typeof AudioContext }).AudioContext;
  if (!Ctx) return;
  try {
    const ctx = new Ctx();
    const tones: [number, number][] = [
      [880, 0],
      [660, 0.15],
    ];
    for (const [hz, at] of tones) {
      const osc = ctx.createOscillator();
      const gain = ctx.createGain();
      osc.frequency.value = hz;
      gain.gain.value = 0.15;
      osc.connect(gain).connect(ctx.destination);
      osc.start(ctx.currentTime + at);
      osc.stop(ctx.currentTime + at + 0.14);
    }
    setTimeout(() => void ctx.close(), 600);
  } catch {
    // no audio device: the visual notice is still shown
  }
}
