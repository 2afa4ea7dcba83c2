import { useEffect, useRef, useState } from "react";

import { call } from "../../bridge";
import { useT } from "../../core/i18n/LanguageProvider";
import { Button, Choice, Toggle } from "./controls";
import { rxFreq } from "./display";
import type { RigState } from "./rig";
import {
  centredEdges,
  edgeLabels,
  freqAt,
  isNewSweep,
  markerFor,
  ScopePainter,
  SPECTRUM_HEIGHT,
  WATERFALL_HEIGHT,
  type ScopeSweep,
} from "./scope";

const WIDTH = 475;
const POLL_MS = 40;

/** The band scope ("Spectrum") of the Icom console. */
export function ScopeView({ displayedHz }: { displayedHz: number }) {
  const t = useT();
  const [on, setOn] = useState(false);
  const [fixed, setFixed] = useState(true);
  const [edges, setEdges] = useState<[number, number]>([0, 0]);
  const spectrum = useRef<HTMLCanvasElement>(null);
  const waterfall = useRef<HTMLCanvasElement>(null);
  const lastCentre = useRef(0);
  const freqRef = useRef(displayedHz);
  freqRef.current = displayedHz;

  // The scope is off each time the view opens, and switched off when it closes.
  useEffect(() => () => void call("IcomSetScope", false).catch(() => {}), []);

  useEffect(() => {
    if (!on || !spectrum.current || !waterfall.current) return;
    const sc = spectrum.current.getContext("2d");
    const wf = waterfall.current.getContext("2d");
    if (!sc || !wf) return;
    const painter = new ScopePainter(sc, wf);
    let lastSeq: number | null = null;
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const tick = async () => {
      try {
        const sweep = (await call("IcomScopeData")) as ScopeSweep;
        if (!stopped && isNewSweep(sweep, lastSeq)) {
          lastSeq = sweep.seq;
          const st = (await call("GetCATState")) as RigState;
          const hz = rxFreq(st);
          setFixed(sweep.fixed);
          setEdges([sweep.low_hz, sweep.high_hz]);
          painter.draw(sweep.amp ?? [], markerFor(hz, sweep.low_hz, sweep.high_hz, sweep.fixed));
        }
      } catch {
        // A missed sweep: the next one comes 40 ms later.
      }
      if (!stopped) timer = setTimeout(() => requestAnimationFrame(() => void tick()), POLL_MS);
    };
    void tick();
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
  }, [on]);

  const setScope = (next: boolean) => {
    setOn(next);
    void call("IcomSetScope", next).catch(() => {});
  };
  const setMode = (fix: boolean) => {
    setFixed(fix);
    void call("IcomSetScopeMode", fix).catch(() => {});
  };
  const centreOn = (hz: number) => {
    const e = centredEdges(hz);
    if (!e) return;
    lastCentre.current = hz;
    setFixed(true);
    setEdges(e);
    void call("IcomSetScopeEdges", e[0], e[1]).catch(() => {});
  };
  const centreHere = async () => {
    let hz = freqRef.current;
    if (!(hz > 0)) {
      try {
        hz = rxFreq((await call("GetCATState")) as RigState);
      } catch {
        return;
      }
    }
    centreOn(hz);
  };
  const shift = (delta: number) => centreOn((lastCentre.current || freqRef.current) + delta);

  const [low, high] = edges;
  const labels = edgeLabels(displayedHz, low, high, fixed);
  return (
    <div className="flex flex-col gap-1" data-scope>
      <div className="flex items-center gap-2 text-xs">
        <span className="font-medium">{t("scope.title")}</span>
        <Toggle name="scope-on" label={on ? "ON" : "OFF"} on={on} onChange={setScope} />
        {on && (
          <>
            <Choice
              name="scope-mode"
              options={[
                ["CTR", "CTR"],
                ["FIX", "FIX"],
              ]}
              value={fixed ? "FIX" : "CTR"}
              onChange={(v) => setMode(v === "FIX")}
            />
            <Button name="scope-left" title={t("scope.left")} onClick={() => shift(-50_000)}>
              ◀
            </Button>
            <Button name="scope-centre" title={t("scope.centre")} onClick={() => void centreHere()}>
              ⊙
            </Button>
            <Button name="scope-right" title={t("scope.right")} onClick={() => shift(50_000)}>
              ▶
            </Button>
          </>
        )}
      </div>
      {on && (
        <>
          <canvas
            ref={spectrum}
            width={WIDTH}
            height={SPECTRUM_HEIGHT}
            className="w-full"
            style={{ height: SPECTRUM_HEIGHT }}
            data-spectrum
            onDoubleClick={(e) => {
              const r = e.currentTarget.getBoundingClientRect();
              const hz = freqAt(e.clientX - r.left, r.width, low, high);
              if (hz !== null) void call("SetCATFrequency", hz).catch(() => {});
            }}
            onWheel={(e) => {
              if (freqRef.current > 0) void call("SetCATFrequency", freqRef.current + (e.deltaY < 0 ? 100 : -100)).catch(() => {});
            }}
          />
          <div className="flex justify-between font-mono text-[10px] text-muted-foreground" data-scope-labels>
            {labels.map((l, i) => (
              <span key={i}>{l}</span>
            ))}
          </div>
          <canvas ref={waterfall} width={WIDTH} height={WATERFALL_HEIGHT} className="w-full" style={{ height: WATERFALL_HEIGHT }} data-waterfall />
        </>
      )}
    </div>
  );
}
