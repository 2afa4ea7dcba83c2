// What the reference-list views show, apart from React: the LoTW badge's
// colour, the propagation strip's colours, and the answers of the core.

export interface LoTWInfo {
  is_user: boolean;
  last_upload?: string;
  days_ago: number;
}

export interface ScpResult {
  partial: string[] | null;
  nplus1: string[] | null;
}

export interface ScpStatus {
  enabled: boolean;
  count: number;
  updated?: string;
}

export interface LoTWStatus {
  count: number;
  updated?: string;
}

export interface MostWantedInfo {
  enabled: boolean;
  loaded: boolean;
  callsign: string;
  date: string;
  count: number;
}

export interface SolarData {
  sfi: string;
  ssn: string;
  a_index: string;
  k_index: string;
  xray: string;
  geomag_field: string;
  aurora: string;
  muf: string;
  updated: string;
  source: string;
  ok: boolean;
  error?: string;
  fetched_at: string;
}

export type Tone = "good" | "warn" | "bad" | "plain";

/** The LoTW badge: green within a week of the last upload, amber within a month, red after. */
export function lotwTone(daysAgo: number): Tone {
  if (daysAgo >= 0 && daysAgo <= 6) return "good";
  if (daysAgo >= 0 && daysAgo < 30) return "warn";
  return "bad";
}

/** A value of the feed as a number; null for an empty text or one that is no number. */
function num(text: string): number | null {
  const s = text.trim();
  if (s === "") return null;
  const n = Number(s);
  return Number.isFinite(n) ? n : null;
}

/** The colour of each value of the propagation strip. */
export const solarTone = {
  sfi(v: string): Tone {
    const n = num(v);
    if (n === null) return "plain";
    if (n >= 120) return "good";
    return n >= 90 ? "plain" : "warn";
  },
  ssn(v: string): Tone {
    const n = num(v);
    return n !== null && n >= 80 ? "good" : "plain";
  },
  a(v: string): Tone {
    const n = num(v);
    if (n === null) return "plain";
    if (n <= 7) return "good";
    return n <= 15 ? "warn" : "bad";
  },
  k(v: string): Tone {
    const n = num(v);
    if (n === null) return "plain";
    if (n <= 2) return "good";
    return n <= 3 ? "warn" : "bad";
  },
  geomag(v: string): Tone {
    const s = v.trim().toUpperCase();
    if (s === "") return "plain";
    if (s.includes("STORM") || s.includes("SEVERE")) return "bad";
    if (s.includes("ACTIVE") || s.includes("UNSETTLED")) return "warn";
    return "good";
  },
};

export const TONE_CLASS: Record<Tone, string> = {
  good: "text-success",
  warn: "text-caution",
  bad: "text-danger",
  plain: "",
};

export const BADGE_CLASS: Record<Tone, string> = {
  good: "bg-success text-success-foreground",
  warn: "bg-caution text-caution-foreground",
  bad: "bg-danger text-danger-foreground",
  plain: "bg-muted text-muted-foreground",
};

/** A value of the strip, or a dash when the feed gave none. */
export function shown(v: string): string {
  return v.trim() === "" ? "—" : v.trim();
}
