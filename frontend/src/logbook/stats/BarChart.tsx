import { BarController, BarElement, CategoryScale, Chart, Legend, LinearScale, Tooltip } from "chart.js";
import { useEffect, useRef } from "react";

import type { Bucket } from "./model";

Chart.register(BarController, BarElement, CategoryScale, LinearScale, Legend, Tooltip);

const HEIGHT = 180;
const MAX_BAR = 40;
const PALETTE = ["#f59e0b", "#10b981", "#ef4444", "#8b5cf6", "#06b6d4", "#ec4899", "#84cc16", "#a3a3a3"];

/**
 * A theme colour as the canvas draws it: the custom property resolved and
 * read back as rgb, whatever notation the theme writes it in.
 */
function themeColour(name: string, fallback: string): string {
  const raw = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
  if (!raw) return fallback;
  const ctx = document.createElement("canvas").getContext("2d");
  if (!ctx) return fallback;
  ctx.fillStyle = fallback;
  ctx.fillStyle = raw;
  ctx.fillRect(0, 0, 1, 1);
  const [r, g, b, a] = ctx.getImageData(0, 0, 1, 1).data;
  return `rgba(${r}, ${g}, ${b}, ${(a / 255).toFixed(3)})`;
}

/**
 * A bar chart of buckets (the keys along the bottom), drawn by Chart.js on a
 * canvas that follows the width of its box. `stacked` draws one bar per
 * series on top of each other, for the rate per operator.
 */
export function BarChart({
  buckets,
  title,
  stacked,
  testId,
}: {
  buckets: Bucket[];
  title: string;
  stacked?: { names: string[]; values: number[][] };
  testId: string;
}) {
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const el = canvas.current;
    if (!el || buckets.length === 0) return;
    const primary = themeColour("--color-primary", "#3b82f6");
    const axis = themeColour("--color-muted-foreground", "#888888");
    const grid = themeColour("--color-border", "#333333");
    const datasets =
      stacked && stacked.names.length > 0
        ? stacked.names.map((name, k) => ({
            label: name,
            data: buckets.map((_, i) => stacked.values[i]?.[k] ?? 0),
            backgroundColor: k === 0 ? primary : PALETTE[(k - 1) % PALETTE.length],
            maxBarThickness: MAX_BAR,
          }))
        : [{ label: title, data: buckets.map((b) => b.count), backgroundColor: primary, maxBarThickness: MAX_BAR }];
    const chart = new Chart(el, {
      type: "bar",
      data: { labels: buckets.map((b) => b.key), datasets },
      options: {
        // Numbers in the grouping of the rest of the page, whatever the
        // system's locale says (a "C" locale is no language tag at all).
        locale: "en-US",
        animation: false,
        responsive: true,
        maintainAspectRatio: false,
        plugins: { legend: { display: !!stacked, labels: { color: axis } } },
        scales: {
          x: { stacked: !!stacked, ticks: { color: axis, autoSkip: true, maxRotation: 0 }, grid: { display: false } },
          y: { stacked: !!stacked, beginAtZero: true, ticks: { color: axis, precision: 0 }, grid: { color: grid } },
        },
      },
    });
    return () => chart.destroy();
  }, [buckets, stacked, title]);
  return (
    <figure className="min-w-0 rounded border border-border bg-card p-2" data-testid={testId} data-bars={buckets.length}>
      <figcaption className="mb-1 text-xs font-semibold">{title}</figcaption>
      <div className="relative w-full" style={{ height: HEIGHT }}>
        <canvas ref={canvas} />
      </div>
    </figure>
  );
}
