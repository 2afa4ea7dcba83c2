import { useEffect } from "react";

import { useT } from "../../core/i18n/LanguageProvider";
import { registerKeyAction, registerKeyState, registerMenuAction } from "../../core/shell/actions";
import { BulkEditDialog } from "./BulkEditDialog";
import { ConfirmDialog } from "./ConfirmDialog";
import { LogbookController } from "./controller";
import { DuplicatesDialog } from "./DuplicatesDialog";
import { pageEnv, type Notices } from "./environment";
import { FilterDialog } from "./FilterDialog";
import { QsoContextMenu } from "./QsoContextMenu";
import { QsoEditor } from "./QsoEditor";
import { buildQuery } from "./query";
import { useStore } from "./store";
import { progressShown } from "../../refdata/lookup/model";

let instance: LogbookController | null = null;

/** The page's one log controller, made on first use. */
export function logbookController(notices: Notices): LogbookController {
  instance ??= new LogbookController(pageEnv(notices));
  return instance;
}

/**
 * The log's part of the frame that is always there, whichever tab is shown:
 * it loads the log once the core has started, answers the menu entries and
 * keys that act on contacts, and shows the log's dialogs and context menu.
 */
export function LogbookHost({ controller, enabled }: { controller: LogbookController; enabled: boolean }) {
  const t = useT();
  const log = useStore(controller.log);
  const { current: dialog } = useStore(controller.dialog);
  const menu = useStore(controller.menu);
  const ctx = useStore(controller.context);
  const { progress } = useStore(controller.bulk);

  useEffect(() => {
    if (!enabled) return;
    controller.start();
    return () => controller.stop();
  }, [controller, enabled]);

  useEffect(() => {
    const selected = () => controller.log.get().selected;
    const offs = [
      registerMenuAction("refresh", () => void controller.reload()),
      registerMenuAction("clearFilters", () => controller.clearFilter()),
      registerMenuAction("editSelected", () => selected().length > 0 && void controller.edit(selected()[0])),
      registerMenuAction("deleteSelected", () => selected().length > 0 && controller.openDialog({ kind: "delete", ids: selected() })),
      registerMenuAction("bulkEdit", () => selected().length > 0 && controller.openDialog({ kind: "bulk", ids: selected() })),
      registerMenuAction("deleteAll", () => controller.openDialog({ kind: "deleteAll" })),
      registerMenuAction("duplicates", () => controller.openDialog({ kind: "duplicates" })),
      registerKeyAction("editSelection", () => selected().length > 0 && void controller.edit(selected()[0])),
      registerKeyAction("deleteSelection", () => selected().length > 0 && controller.openDialog({ kind: "delete", ids: selected() })),
      registerKeyState(() => ({ qsoSelected: controller.log.get().selected.length > 0 })),
    ];
    return () => offs.forEach((off) => off());
  }, [controller]);

  const close = () => controller.closeDialog();

  return (
    <>
      {progress && progressShown(progress) && (
        <div
          role="progressbar"
          aria-valuemin={0}
          aria-valuemax={progress.total}
          aria-valuenow={progress.processed}
          data-bulk-progress=""
          className="fixed bottom-10 left-1/2 z-50 w-80 -translate-x-1/2 rounded-md border border-border bg-popover px-3 py-2 text-xs text-popover-foreground shadow-card"
        >
          <div>
            {t("lk.progress", { n: progress.processed, total: progress.total })}
            {progress.call ? ` — ${progress.call}` : ""}
          </div>
          <div className="mt-1 h-1.5 w-full rounded bg-muted">
            <div className="h-1.5 rounded bg-primary" style={{ width: `${Math.round((100 * progress.processed) / progress.total)}%` }} />
          </div>
        </div>
      )}
      {dialog.kind === "filter" && (
        <FilterDialog
          conditions={log.filter.conditions}
          match={log.filter.match}
          onApply={(conditions, match) => controller.setConditions(conditions, match)}
          onClose={close}
        />
      )}
      {dialog.kind === "editor" && (
        <QsoEditor
          key={dialog.qso.id}
          qso={dialog.qso}
          context={ctx}
          onSaved={() => {
            close();
            void controller.afterChange();
          }}
          onDelete={(id) => controller.openDialog({ kind: "delete", ids: [id] })}
          onClose={close}
        />
      )}
      {dialog.kind === "bulk" && (
        <BulkEditDialog ids={dialog.ids} onDone={() => void controller.afterChange()} onClose={close} />
      )}
      {dialog.kind === "delete" && (
        <ConfirmDialog
          title={t("rqg.deleteTitle")}
          text={t("rqg.deleteConfirm", { n: dialog.ids.length })}
          confirm={t("rqg.delete")}
          onConfirm={() => void controller.deleteQSOs(dialog.ids)}
          onClose={close}
        />
      )}
      {dialog.kind === "deleteAll" && (
        <ConfirmDialog
          title={t("rqg.deleteAllTitle")}
          text={t("rqg.deleteAllConfirm", { n: log.total ?? 0 })}
          confirm={t("rqg.delete")}
          onConfirm={() => void controller.deleteAll()}
          onClose={close}
        />
      )}
      {dialog.kind === "duplicates" && <DuplicatesDialog onDeleted={() => void controller.afterChange()} onClose={close} />}
      {menu.request && (
        <QsoContextMenu
          request={menu.request}
          query={buildQuery(log.filter, log.limit)}
          filteredExports={menu.filteredExports}
          onClose={() => controller.closeMenu()}
          onUpdate={(op, ids) => void controller.updateFrom(op, ids)}
          onBulkEdit={(ids) => controller.openDialog({ kind: "bulk", ids })}
          onDelete={(ids) => controller.openDialog({ kind: "delete", ids })}
        />
      )}
    </>
  );
}
