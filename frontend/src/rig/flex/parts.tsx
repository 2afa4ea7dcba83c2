// The FlexRadio console's own pieces: a card that opens and closes (and
// remembers it), a coloured bar, and a toggle with its level.
import { useState, type ReactNode } from "react";

import { Slider, Toggle } from "../cat/controls";
import type { Tone } from "./display";
import { cardOpen, storeCardOpen } from "./model";

const TONE_BG: Record<Tone, string> = { ok: "bg-success", warn: "bg-caution", bad: "bg-danger" };
const TONE_TEXT: Record<Tone, string> = { ok: "text-success", warn: "text-caution", bad: "text-danger" };

export const toneText = (tone: Tone | undefined) => (tone ? TONE_TEXT[tone] : "");

/** The open state of a card, read once from its storage key and written at each change. */
export function useCardOpen(key: string): [boolean, (open: boolean) => void] {
  const [open, setOpen] = useState(() => cardOpen(key));
  return [
    open,
    (v: boolean) => {
      storeCardOpen(key, v);
      setOpen(v);
    },
  ];
}

export function Card(props: { title: ReactNode; name: string; open: boolean; onOpen(open: boolean): void; children: ReactNode; extra?: ReactNode }) {
  return (
    <section className="rounded border border-border bg-card" data-card={props.name} data-open={props.open ? "1" : "0"}>
      <header className="flex items-center gap-2 px-2 py-1">
        <button type="button" className="flex-1 text-left text-xs font-medium" aria-expanded={props.open} onClick={() => props.onOpen(!props.open)}>
          {props.open ? "▾" : "▸"} <span data-card-title>{props.title}</span>
        </button>
        {props.extra}
      </header>
      {props.open && <div className="flex flex-col gap-1 px-2 pb-2">{props.children}</div>}
    </section>
  );
}

/** A bar from 0 to 100 % in the colour of its reading. */
export function Bar(props: { name: string; label: string; percent: number; text: string; tone?: Tone; title?: string; onClick?(): void }) {
  const pct = Math.min(100, Math.max(0, Number.isFinite(props.percent) ? props.percent : 0));
  return (
    <div className={`flex items-center gap-2 text-xs ${props.onClick ? "cursor-pointer" : ""}`} title={props.title} onClick={props.onClick} data-meter={props.name}>
      <span className="w-20 shrink-0 text-muted-foreground">{props.label}</span>
      <span className="h-2 flex-1 rounded bg-muted">
        <span className={`block h-2 rounded ${TONE_BG[props.tone ?? "ok"]}`} style={{ width: `${pct}%` }} />
      </span>
      <span className="w-24 shrink-0 text-right font-mono" data-meter-text>
        {props.text}
      </span>
    </div>
  );
}

/** A switch with its level: the slider waits for the switch. */
export function ToggleLevel(props: {
  name: string;
  label: string;
  on: boolean;
  level: number;
  disabled?: boolean;
  levelLabel: string;
  onToggle(on: boolean): void;
  onLevel(v: number): void;
}) {
  return (
    <div className="flex items-center gap-1">
      <Toggle name={props.name} label={props.label} on={props.on} disabled={props.disabled} onChange={props.onToggle} />
      <div className="flex-1">
        <Slider name={`${props.name}_level`} label={props.levelLabel} value={props.level} disabled={props.disabled || !props.on} onChange={props.onLevel} />
      </div>
    </div>
  );
}
