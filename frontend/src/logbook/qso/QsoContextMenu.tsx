import { useEffect, useLayoutEffect, useRef, useState } from "react";

import { useT } from "../../core/i18n/LanguageProvider";
import { useHasOperation } from "../../operations";
import { qsoActionHandler, SEND_TARGETS, type QsoActionKind } from "./qsoActions";
import type { QueryFilter } from "./types";

export interface MenuRequest {
  ids: number[];
  x: number;
  y: number;
}

type Entry =
  | { kind: "sep" }
  | { kind: "item"; label: string; run?: () => void; danger?: boolean };

/**
 * The right-click menu of the log grids, acting on the selected ids. It
 * closes on Escape and on a click elsewhere, and stays inside the window.
 */
export function QsoContextMenu(props: {
  request: MenuRequest;
  query: QueryFilter;
  /** The worked-before grid has no filtered view to export. */
  filteredExports: boolean;
  onClose(): void;
  onUpdate(op: "UpdateQSOsFromCty" | "UpdateQSOsFromQRZ" | "UpdateQSOsFromClublog", ids: number[]): void;
  onBulkEdit(ids: number[]): void;
  onDelete(ids: number[]): void;
}) {
  const t = useT();
  const has = useHasOperation();
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: props.request.x, top: props.request.y });
  const { ids } = props.request;
  const n = ids.length;

  // Placed at the pointer, moved back inside the window when it would overflow.
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    const left = Math.max(4, Math.min(props.request.x, window.innerWidth - r.width - 4));
    const top = Math.max(4, Math.min(props.request.y, window.innerHeight - r.height - 4));
    setPos({ left, top });
  }, [props.request]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      // Escape closes the menu only; it must not also clear the entry strip.
      e.stopPropagation();
      props.onClose();
    };
    const onDown = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) props.onClose();
    };
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("mousedown", onDown, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("mousedown", onDown, true);
    };
  }, [props]);

  const delegated = (kind: QsoActionKind, label: string, selection = ids): Entry => {
    const h = qsoActionHandler(kind);
    return { kind: "item", label, run: h ? () => h(selection, props.query) : undefined };
  };

  // Disabled until the core has the part that does the update.
  const update = (op: "UpdateQSOsFromCty" | "UpdateQSOsFromQRZ" | "UpdateQSOsFromClublog", label: string): Entry => ({
    kind: "item",
    label,
    run: has(op) ? () => props.onUpdate(op, ids) : undefined,
  });

  const sep: Entry = { kind: "sep" };
  const entries: Entry[] = [
    update("UpdateQSOsFromCty", t("qctx.fixCty")),
    update("UpdateQSOsFromQRZ", t("qctx.updateLookup")),
    update("UpdateQSOsFromClublog", t("qctx.updateClublog")),
    sep,
    delegated("sendCard", t("qctx.sendCard"), ids.slice(0, 1)),
    delegated("sendRecording", t("qctx.sendRecording")),
    sep,
    { kind: "item", label: t("qctx.bulkEdit", { n }), run: () => props.onBulkEdit(ids) },
    sep,
    delegated("exportAdif", t("qctx.exportAdif", { n })),
    delegated("exportFields", t("qctx.exportFields", { n })),
    ...(props.filteredExports ? [delegated("exportFilteredAdif", t("qctx.exportFilteredAdif"))] : []),
    delegated("exportCabrillo", t("qctx.exportCabrillo", { n })),
    ...(props.filteredExports ? [delegated("exportFilteredCabrillo", t("qctx.exportFilteredCabrillo"))] : []),
    sep,
    ...SEND_TARGETS.map((s) => delegated(s.kind, t("qctx.sendTo", { name: s.name }))),
    sep,
    { kind: "item", label: t("qctx.delete", { n }), run: () => props.onDelete(ids), danger: true },
  ];

  return (
    <div
      ref={ref}
      role="menu"
      aria-label={t("qctx.header", { n })}
      data-qso-menu=""
      className="fixed z-50 min-w-[260px] rounded-md border border-border bg-popover py-1 text-sm text-popover-foreground shadow-card"
      style={{ left: pos.left, top: pos.top }}
    >
      <div className="px-3 py-1 text-xs font-semibold text-muted-foreground">{t("qctx.header", { n })}</div>
      <div className="my-1 h-px bg-border" />
      {entries.map((e, i) =>
        e.kind === "sep" ? (
          <div key={i} className="my-1 h-px bg-border" role="separator" />
        ) : (
          <button
            key={i}
            type="button"
            role="menuitem"
            disabled={!e.run}
            onClick={() => {
              props.onClose();
              e.run?.();
            }}
            className={`block w-full px-3 py-1 text-left hover:bg-accent disabled:opacity-50 disabled:hover:bg-transparent ${e.danger ? "text-danger" : ""}`}
          >
            {e.label}
          </button>
        ),
      )}
    </div>
  );
}
