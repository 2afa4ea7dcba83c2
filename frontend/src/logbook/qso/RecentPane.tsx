import { useEffect } from "react";

import { QSO_GRID_BASE, viewGridKey } from "../../core/prefs/gridState";
import type { LogbookController } from "./controller";
import { QsoGrid } from "./QsoGrid";
import { useStore } from "./store";

/** The storage name of the grids the Main tab's panes show. */
export const MAIN_PANE_STORAGE = "mainpane";

/**
 * The log's latest contacts in a pane of the Main tab: the rows of the log
 * view, in a grid of its own columns; the search and the footer stay on the
 * Recent QSOs tab.
 */
export function RecentPane({ controller }: { controller: LogbookController }) {
  const log = useStore(controller.log);
  const ctx = useStore(controller.context);

  // The menu's entries act on this grid's selection while it is shown.
  useEffect(() => () => controller.setSelected([]), [controller]);

  return (
    <div className="flex h-full min-h-0 flex-col" data-view="recent-pane">
      <QsoGrid
        name="main-recent"
        rows={log.rows}
        gridKey={viewGridKey(QSO_GRID_BASE, MAIN_PANE_STORAGE)}
        awardStorageName={MAIN_PANE_STORAGE}
        toolbar="columns"
        awardDefs={ctx.awardDefs}
        stationLocator={ctx.locator}
        selectionEpoch={log.selectionEpoch}
        onSelection={(ids) => controller.setSelected(ids)}
        onOpen={(id) => void controller.edit(id)}
        onContextMenu={(ids, x, y) => controller.openMenu(ids, x, y, true)}
      />
    </div>
  );
}
