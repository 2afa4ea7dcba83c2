// The Station Control tab: the cards of the station's devices, in the order
// the operator dragged them to and in the column count chosen, both kept in
// the page's storage.
import { useState } from "react";

import { useT } from "../core/i18n/LanguageProvider";
import { localGet, localSet } from "../core/prefs/storage";
import type { StationCard } from "./card";
import { CARD_SOURCES } from "./cards";
import { CARD_ORDER_KEY, COLUMN_CHOICES, COLUMNS_KEY, moveCard, orderCards, parseColumns, parseOrder } from "./layout";
import { RelayBoardAdd } from "./RelayBoards";

const DRAG_TYPE = "application/x-karvex-station-card";

export function StationControl() {
  const t = useT();
  // Each source is a hook; the list is fixed, so they run in the same order every render.
  const cards: StationCard[] = CARD_SOURCES.flatMap((source) => source());
  const [stored, setStored] = useState(() => parseOrder(localGet(CARD_ORDER_KEY)));
  const [columns, setColumns] = useState(() => parseColumns(localGet(COLUMNS_KEY)));
  const order = orderCards(
    cards.map((c) => c.id),
    stored,
  );
  const byId = new Map(cards.map((c) => [c.id, c]));

  const drop = (moved: string, target: string) => {
    const next = moveCard(order, moved, target);
    setStored(next);
    localSet(CARD_ORDER_KEY, JSON.stringify(next));
  };
  const pickColumns = (n: number) => {
    setColumns(n);
    localSet(COLUMNS_KEY, String(n));
  };

  return (
    <div className="flex h-full flex-col gap-2 overflow-auto p-2" data-station-control>
      <div className="flex items-center gap-2 text-sm">
        <label className="flex items-center gap-1">
          {t("station.columns")}
          <select
            className="rounded border border-input bg-background px-1 py-0.5"
            value={columns}
            onChange={(e) => pickColumns(Number(e.target.value))}
            data-station-columns
          >
            {COLUMN_CHOICES.map((n) => (
              <option key={n} value={n}>
                {n}
              </option>
            ))}
          </select>
        </label>
        <RelayBoardAdd />
      </div>
      {order.length === 0 ? (
        <p className="text-sm text-muted-foreground">{t("station.empty")}</p>
      ) : (
        <div className="grid gap-2" style={{ gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` }}>
          {order.map((id) => {
            const card = byId.get(id)!;
            return (
              <section
                key={id}
                className="flex min-w-0 flex-col rounded border border-border bg-card"
                data-station-card={id}
                onDragOver={(e) => {
                  if (e.dataTransfer.types.includes(DRAG_TYPE)) e.preventDefault();
                }}
                onDrop={(e) => {
                  const moved = e.dataTransfer.getData(DRAG_TYPE);
                  if (moved) drop(moved, id);
                }}
              >
                <h3
                  className="cursor-move border-b border-border px-2 py-1 text-sm font-semibold"
                  draggable
                  title={t("station.dragHint")}
                  onDragStart={(e) => e.dataTransfer.setData(DRAG_TYPE, id)}
                >
                  {card.title}
                </h3>
                <div className="min-w-0 p-2">{card.body}</div>
              </section>
            );
          })}
        </div>
      )}
    </div>
  );
}
