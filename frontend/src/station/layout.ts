// The layout of the Station Control tab: the operator's order of the cards
// and the column count, both kept in the page's storage. Cards come and go
// with the devices configured, so a stored order is a preference, not a list:
// names it holds that no card has are skipped, and new cards go at the end.

export const CARD_ORDER_KEY = "karvex.stationCardOrder";
export const COLUMNS_KEY = "karvex.stationColumns";
export const COLUMN_CHOICES = [1, 2, 3, 4] as const;
export const DEFAULT_COLUMNS = 2;

/** The cards' ids in the stored order, then those the stored order lacks in their own order. */
export function orderCards(ids: readonly string[], stored: readonly string[]): string[] {
  const present = new Set(ids);
  const seen = new Set<string>();
  const out: string[] = [];
  for (const id of stored) {
    if (present.has(id) && !seen.has(id)) {
      out.push(id);
      seen.add(id);
    }
  }
  for (const id of ids) if (!seen.has(id)) out.push(id);
  return out;
}

/** The order after the card `moved` was dropped on the card `target`: it takes the target's place. */
export function moveCard(order: readonly string[], moved: string, target: string): string[] {
  if (moved === target || !order.includes(moved) || !order.includes(target)) return [...order];
  const without = order.filter((id) => id !== moved);
  const at = without.indexOf(target);
  const from = order.indexOf(moved);
  const to = order.indexOf(target);
  // Dragged down, the card lands after the target; dragged up, before it.
  without.splice(from < to ? at + 1 : at, 0, moved);
  return without;
}

/** The stored order as a list; anything unreadable is no order. */
export function parseOrder(raw: string | null): string[] {
  if (!raw) return [];
  try {
    const v: unknown = JSON.parse(raw);
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
  } catch {
    return [];
  }
}

/** The stored column count; a missing or unknown value is the default. */
export function parseColumns(raw: string | null): number {
  const n = Number(raw);
  return (COLUMN_CHOICES as readonly number[]).includes(n) ? n : DEFAULT_COLUMNS;
}
