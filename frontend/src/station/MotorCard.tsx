// The motorised antenna on screen: its card on the Station Control tab
// (frequency, motors, pattern, retract, and an UltraBeam's element lengths)
// and its chip in the main window's header.
import { useEffect, useRef, useState } from "react";

import { call, errorText } from "../bridge";
import { useT } from "../core/i18n/LanguageProvider";
import type { StationCard } from "./card";
import {
  DIRECTIONS,
  dotClass,
  ELEMENT_NAMES,
  ELEMENT_STEP_MM,
  elementRefusal,
  tunedMHz,
  useMotorStatus,
  type UltrabeamStatus,
} from "./motor";

const SMALL = "rounded border border-border px-2 py-0.5 text-xs hover:bg-accent disabled:opacity-50 aria-pressed:bg-accent";

function Dot({ status }: { status: UltrabeamStatus }) {
  return <span className={`inline-block h-2 w-2 rounded-full ${dotClass(status)}`} data-motor-dot aria-hidden="true" />;
}

function PatternButtons(props: { status: UltrabeamStatus; titled?: boolean; onDone(err: string): void }) {
  const t = useT();
  const pick = (dir: number) =>
    call("SetUltrabeamDirection", dir).then(
      () => props.onDone(""),
      (e) => props.onDone(errorText(e)),
    );
  return (
    <span className="flex gap-1">
      {DIRECTIONS.map((d) => (
        <button
          key={d.dir}
          type="button"
          className={SMALL}
          title={props.titled ? t(d.title) : undefined}
          aria-pressed={props.status.connected && props.status.direction === d.dir}
          data-motor-dir={d.dir}
          onClick={() => void pick(d.dir)}
        >
          {d.label}
        </button>
      ))}
    </span>
  );
}

/** One element length: ±2 mm, or a click on the value to type it. */
function ElementRow(props: { name: string; index: number; mm: number; onSet(index: number, mm: number): void }) {
  const [typing, setTyping] = useState<string | null>(null);
  const commit = () => {
    const n = Math.round(Number(typing));
    setTyping(null);
    if (typing !== null && typing.trim() !== "" && Number.isFinite(n) && n > 0 && n !== props.mm) props.onSet(props.index, n);
  };
  return (
    <div className="flex items-center gap-2 text-xs" data-motor-element={props.index}>
      <span className="w-16 text-muted-foreground">{props.name}</span>
      <button type="button" className={SMALL} onClick={() => props.onSet(props.index, props.mm - ELEMENT_STEP_MM)}>
        −
      </button>
      {typing === null ? (
        <button type="button" className="w-16 text-center tabular-nums hover:underline" onClick={() => setTyping(String(props.mm))}>
          {props.mm} mm
        </button>
      ) : (
        <input
          autoFocus
          className="w-16 rounded border border-input bg-background px-1 text-center text-xs"
          inputMode="numeric"
          value={typing}
          onChange={(e) => setTyping(e.target.value.replace(/\D/g, ""))}
          onBlur={commit}
          onKeyDown={(e) => {
            if (e.key === "Enter") commit();
            if (e.key === "Escape") setTyping(null);
          }}
        />
      )}
      <button type="button" className={SMALL} onClick={() => props.onSet(props.index, props.mm + ELEMENT_STEP_MM)}>
        +
      </button>
    </div>
  );
}

function Elements({ connected }: { connected: boolean }) {
  const t = useT();
  const [lengths, setLengths] = useState<number[]>([]);
  const [err, setErr] = useState("");
  const read = () =>
    call("MotorReadElements").then(
      (l: number[]) => {
        setLengths(Array.isArray(l) ? l : []);
        setErr("");
      },
      (e) => setErr(errorText(e)),
    );
  // The lengths are read whenever the antenna comes on line.
  const wasConnected = useRef(false);
  useEffect(() => {
    if (connected && !wasConnected.current) void read();
    wasConnected.current = connected;
  }, [connected]);

  const set = (index: number, mm: number) => {
    const old = lengths[index];
    setLengths((l) => l.map((v, i) => (i === index ? mm : v)));
    call("MotorSetElement", index, mm).then(
      () => setErr(""),
      (e) => {
        setLengths((l) => l.map((v, i) => (i === index ? old : v)));
        setErr(elementRefusal(old, mm, errorText(e), t("mot.refusedLonger")));
      },
    );
  };

  return (
    <div className="flex flex-col gap-1">
      {lengths.slice(0, ELEMENT_NAMES.length).map((mm, i) => (
        <ElementRow key={i} name={t(ELEMENT_NAMES[i])} index={i} mm={mm} onSet={set} />
      ))}
      <div>
        <button type="button" className={SMALL} onClick={() => void read()}>
          {t("mot.read")}
        </button>
      </div>
      {err && (
        <p role="alert" className="text-xs text-danger select-text">
          {err}
        </p>
      )}
    </div>
  );
}

function CardBody({ status, refresh }: { status: UltrabeamStatus; refresh(): void }) {
  const t = useT();
  const [err, setErr] = useState("");
  const done = (e: string) => {
    setErr(e);
    refresh();
  };
  return (
    <div className="flex flex-col gap-2 text-sm" data-motor-card>
      <div className="flex items-center gap-2">
        <Dot status={status} />
        <span className="font-medium">{status.type === "steppir" ? "SteppIR" : "Ultrabeam"}</span>
        <span className="tabular-nums" data-motor-freq>
          {tunedMHz(status.frequency) && `${tunedMHz(status.frequency)} MHz`}
        </span>
        {status.moving && (
          <span className="rounded bg-amber-500 px-1 text-[10px] font-semibold text-black" data-motor-moving>
            MOVING
          </span>
        )}
      </div>
      <PatternButtons status={status} onDone={done} />
      <div>
        <button
          type="button"
          className={SMALL}
          onClick={() =>
            void call("UltrabeamRetract").then(
              () => done(""),
              (e) => done(errorText(e)),
            )
          }
        >
          {t("mot.retract")}
        </button>
      </div>
      {status.type !== "steppir" && <Elements connected={status.connected} />}
      {err && (
        <p role="alert" className="text-xs text-danger select-text">
          {err}
        </p>
      )}
    </div>
  );
}

/** The antenna's card while it is enabled; none otherwise. */
export function useMotorCards(): StationCard[] {
  const t = useT();
  const [status, refresh] = useMotorStatus();
  if (!status?.enabled) return [];
  return [{ id: "motor-antenna", title: t("mot.cardTitle"), body: <CardBody status={status} refresh={refresh} /> }];
}

/** The header chip: the status dot (opens the settings) and the pattern buttons. */
export function MotorChip({ onOpenSettings }: { onOpenSettings(): void }) {
  const t = useT();
  const [status, refresh] = useMotorStatus();
  if (!status?.enabled) return null;
  return (
    <span className="flex items-center gap-1 rounded border border-border px-1.5 py-0.5" data-motor-chip>
      <button type="button" className="flex items-center gap-1 text-xs" title={t("mot.chipTitle")} onClick={onOpenSettings}>
        <Dot status={status} />
        {tunedMHz(status.frequency) || t("mot.short")}
      </button>
      <PatternButtons status={status} titled onDone={refresh} />
    </span>
  );
}
