import { useEffect, useRef, useState } from "react";

import { on } from "../../bridge";
import { useT } from "../i18n/LanguageProvider";
import { Dialog } from "../shell/Dialog";
import {
  cancelFile,
  fetchDownload,
  readOffered,
  readOpenAsked,
  saveBlob,
  sendFiles,
  type OpenAsked,
} from "./transfer";

const button = "rounded border border-border px-3 py-1 text-sm hover:bg-accent disabled:opacity-50";

// Browsers open their picker only while the user's last click or key is
// fresh; the core's question usually comes well within that, otherwise the
// dialog's own button opens it.
function mayOpenPickerNow(): boolean {
  const activation = (navigator as Navigator & { userActivation?: { isActive: boolean } }).userActivation;
  return activation?.isActive ?? false;
}

/** The file dialogs of the browser shell: the browser's picker and downloads. */
export function FileTransfers() {
  const t = useT();
  const [asked, setAsked] = useState<OpenAsked | null>(null);
  const [sending, setSending] = useState(false);
  const [error, setError] = useState("");
  const input = useRef<HTMLInputElement>(null);
  // While the browser's picker is up, the dialog sees the focus leave it and
  // would close as for a click outside; the picker's own cancel closes it.
  const picking = useRef(false);
  const openPicker = () => {
    picking.current = true;
    input.current?.click();
  };

  useEffect(() => {
    const offs = [
      on("files:open", (p) => {
        const a = readOpenAsked(p);
        if (!a) return;
        setError("");
        setSending(false);
        setAsked(a);
      }),
      on("files:download", (p) => {
        const offer = readOffered(p);
        if (offer) void fetchDownload(fetch, offer, (blob, name) => saveBlob(document, blob, name));
      }),
    ];
    return () => offs.forEach((off) => off());
  }, []);

  useEffect(() => {
    if (asked && mayOpenPickerNow()) openPicker();
  }, [asked]);

  // The picker closed without a file: the dialog stays, to choose again or
  // cancel there (a browser may also report a cancel just before the file).
  useEffect(() => {
    const el = input.current;
    if (!el || !asked) return;
    const cancelled = () => {
      picking.current = false;
    };
    el.addEventListener("cancel", cancelled);
    return () => el.removeEventListener("cancel", cancelled);
  });

  const close = () => {
    if (asked && !sending) void cancelFile(fetch, asked.id);
    setAsked(null);
  };

  const chosen = async (list: FileList | null) => {
    picking.current = false;
    const files = Array.from(list ?? []);
    if (!asked || files.length === 0) return;
    setSending(true);
    setError("");
    try {
      const sent = await sendFiles(fetch, asked.id, asked.multiple ? files : files.slice(0, 1));
      // The operation itself reports a refused file (too large, cut off).
      if (sent.ok || sent.status === 413 || sent.status === 404) setAsked(null);
      else setError(t("files.sendFailed", { reason: sent.text || String(sent.status) }));
    } catch {
      setError(t("files.sendFailed", { reason: t("files.connectionLost") }));
      setAsked(null);
    } finally {
      setSending(false);
    }
  };

  if (!asked) return null;
  // The input lives outside the dialog: the dialog's content mounts a render
  // later, too late for the picker to open on the user's fresh gesture.
  return (
    <>
      <input
        key={asked.id}
        ref={input}
        type="file"
        className="hidden"
        accept={asked.accept.join(",") || undefined}
        multiple={asked.multiple}
        data-testid="file-choice-input"
        onChange={(e) => void chosen(e.target.files)}
      />
      <Dialog open onOpenChange={(o) => !o && !picking.current && close()} title={t("files.chooseTitle")} className="w-[28rem]">
      <div className="flex flex-col gap-3 px-5 py-4 text-sm" data-testid="file-choice">
        <p className="text-muted-foreground">{sending ? t("files.sending") : t("files.chooseHint")}</p>
        {error && <div className="text-destructive">{error}</div>}
        <div className="flex justify-end gap-2">
          <button type="button" className={button} disabled={sending} onClick={openPicker}>
            {t("files.choose")}
          </button>
          <button type="button" className={button} disabled={sending} onClick={close}>
            {t("files.cancel")}
          </button>
        </div>
        </div>
      </Dialog>
    </>
  );
}
