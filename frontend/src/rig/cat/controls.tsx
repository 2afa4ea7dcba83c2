// The small controls of the radio consoles: a slider that also moves one
// step per wheel notch, an on/off toggle and a row of choices.
import type { ReactNode, WheelEvent } from "react";

const BTN = "rounded border border-border px-2 py-0.5 text-xs disabled:opacity-40";
const ON = "bg-primary text-primary-foreground";

export function Slider(props: {
  label: string;
  value: number;
  min?: number;
  max?: number;
  disabled?: boolean;
  name: string;
  shown?: (v: number) => string;
  /** How far one wheel notch moves it (1 unless given). */
  wheelStep?: number;
  onChange(v: number): void;
}) {
  const min = props.min ?? 0;
  const max = props.max ?? 100;
  const move = (v: number) => props.onChange(Math.min(max, Math.max(min, v)));
  const wheel = (e: WheelEvent) => {
    if (props.disabled) return;
    const step = props.wheelStep ?? 1;
    move(props.value + (e.deltaY < 0 ? step : -step));
  };
  return (
    <label className="flex items-center gap-2 text-xs" onWheel={wheel}>
      <span className="w-14 text-muted-foreground">{props.label}</span>
      <input
        type="range"
        name={props.name}
        min={min}
        max={max}
        value={props.value}
        disabled={props.disabled}
        onChange={(e) => move(Number(e.target.value))}
        className="flex-1"
      />
      <span className="w-10 text-right font-mono">{props.shown ? props.shown(props.value) : props.value}</span>
    </label>
  );
}

export function Toggle(props: { label: string; on: boolean; title?: string; disabled?: boolean; name: string; onChange(on: boolean): void }) {
  return (
    <button
      type="button"
      data-control={props.name}
      aria-pressed={props.on}
      title={props.title}
      disabled={props.disabled}
      className={`${BTN} ${props.on ? ON : ""}`}
      onClick={() => props.onChange(!props.on)}
    >
      {props.label}
    </button>
  );
}

export function Choice<V extends string | number>(props: { name: string; options: readonly [V, string][]; value: V; disabled?: boolean; onChange(v: V): void }) {
  return (
    <span className="inline-flex gap-1" data-choice={props.name}>
      {props.options.map(([v, label]) => (
        <button
          key={String(v)}
          type="button"
          aria-pressed={v === props.value}
          disabled={props.disabled}
          className={`${BTN} ${v === props.value ? ON : ""}`}
          onClick={() => props.onChange(v)}
        >
          {label}
        </button>
      ))}
    </span>
  );
}

export function Button(props: { children: ReactNode; title?: string; disabled?: boolean; active?: boolean; name?: string; onClick(): void }) {
  return (
    <button
      type="button"
      data-control={props.name}
      title={props.title}
      disabled={props.disabled}
      className={`${BTN} ${props.active ? ON : ""}`}
      onClick={props.onClick}
    >
      {props.children}
    </button>
  );
}

export function Group({ title, children }: { title: string; children: ReactNode }) {
  return (
    <fieldset className="flex flex-col gap-1 rounded border border-border p-2">
      <legend className="px-1 text-xs font-medium">{title}</legend>
      {children}
    </fieldset>
  );
}

/** A meter bar 0-100 with its label. */
export function Meter(props: { label: string; value: number; text: string; title?: string; onClick?(): void; name: string }) {
  const pct = Math.min(100, Math.max(0, Number.isFinite(props.value) ? props.value : 0));
  return (
    <div className={`flex items-center gap-2 text-xs ${props.onClick ? "cursor-pointer" : ""}`} title={props.title} onClick={props.onClick} data-meter={props.name}>
      <span className="w-12 text-muted-foreground">{props.label}</span>
      <span className="h-2 flex-1 rounded bg-muted">
        <span className="block h-2 rounded bg-primary" style={{ width: `${pct}%` }} />
      </span>
      <span className="w-14 text-right font-mono" data-meter-text>
        {props.text}
      </span>
    </div>
  );
}
