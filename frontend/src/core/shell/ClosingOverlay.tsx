import { CircleCheck, Circle, LoaderCircle, TriangleAlert } from "lucide-react";

import { useT } from "../i18n/LanguageProvider";

/** One close step as the core sends it. */
export interface ShutdownStep {
  id: string;
  label: string;
  status: "pending" | "running" | "done" | "error" | string;
  detail?: string;
}

/** The step list of a shutdown event; anything else counts as an empty list. */
export function stepsOf(payload: unknown): ShutdownStep[] {
  if (!Array.isArray(payload)) return [];
  return payload
    .filter((s): s is Record<string, unknown> => !!s && typeof s === "object")
    .map((s) => ({
      id: String(s.id ?? ""),
      label: String(s.label ?? ""),
      status: String(s.status ?? "pending"),
      detail: typeof s.detail === "string" && s.detail !== "" ? s.detail : undefined,
    }));
}

function Mark({ status }: { status: string }) {
  const t = useT();
  switch (status) {
    case "done":
      return <CircleCheck size={18} className="fill-success text-background" aria-label={t("nav.stepDone")} />;
    case "running":
      return <LoaderCircle size={18} className="animate-spin text-primary" aria-label={t("nav.stepRunning")} />;
    case "error":
      return <TriangleAlert size={18} className="text-danger" aria-label={t("nav.stepError")} />;
    default:
      return <Circle size={8} className="m-[5px] fill-muted-foreground text-muted-foreground" aria-label={t("nav.stepPending")} />;
  }
}

/**
 * While the program closes in steps (a backup, uploads), a layer over the
 * whole window shows how far it got. It stays until the window closes.
 */
export function ClosingOverlay({ steps }: { steps: ShutdownStep[] | null }) {
  const t = useT();
  if (!steps) return null;
  return (
    <div role="dialog" aria-modal="true" aria-labelledby="closing-title" className="fixed inset-0 z-[90] flex items-center justify-center bg-black/60">
      <div className="w-[420px] rounded-lg border border-border bg-popover p-5 text-popover-foreground shadow-card">
        <h2 id="closing-title" className="mb-3 text-base font-semibold">
          {t("nav.closing")}
        </h2>
        {steps.length === 0 ? (
          <p className="text-sm text-muted-foreground">{t("nav.nothingToDo")}</p>
        ) : (
          <ul className="flex flex-col gap-2">
            {steps.map((s) => (
              <li key={s.id} className="flex items-start gap-3" data-step={s.id} data-status={s.status}>
                <span className="mt-0.5 flex h-[18px] w-[18px] items-center justify-center">
                  <Mark status={s.status} />
                </span>
                <div className="min-w-0">
                  <div className="text-sm">{s.label}</div>
                  {s.detail && <div className="font-mono text-xs break-words text-muted-foreground">{s.detail}</div>}
                </div>
              </li>
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}
