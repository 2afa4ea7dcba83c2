import { useT } from "../../core/i18n/LanguageProvider";
import { Dialog } from "../../core/shell/Dialog";

/** Asks before something that cannot be undone. */
export function ConfirmDialog(props: { title: string; text: string; confirm: string; onConfirm(): void; onClose(): void }) {
  const t = useT();
  return (
    <Dialog open onOpenChange={(o) => !o && props.onClose()} title={props.title} className="w-[min(440px,92vw)]">
      <p className="px-5 py-3 text-sm">{props.text}</p>
      <div className="flex justify-end gap-2 border-t border-border px-5 py-3">
        <button type="button" className="rounded border border-border px-3 py-1 text-sm hover:bg-accent" onClick={props.onClose}>
          {t("rqg.cancel")}
        </button>
        <button
          type="button"
          className="rounded bg-destructive px-3 py-1 text-sm text-destructive-foreground hover:opacity-90"
          onClick={() => {
            props.onClose();
            props.onConfirm();
          }}
        >
          {props.confirm}
        </button>
      </div>
    </Dialog>
  );
}
