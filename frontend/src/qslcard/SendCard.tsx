// Mailing a QSL card: the log's context-menu entry "Send Karvex QSL by
// e-mail" with its dialog, and the automatic handler of "qsl:autosend".
// Only the page can draw a card, so both fetch the render model of the
// contact, draw it at the card's full size, rasterise it to JPEG and hand
// it to the core. Errors and callsigns are shown as text.

import { useEffect, useRef, useState } from "react";

import { call, errorText, on } from "../bridge";
import { useT } from "../core/i18n/LanguageProvider";
import { registerQsoAction } from "../logbook/qso/qsoActions";
import { Dialog } from "../core/shell/Dialog";
import type { Messages } from "../core/shell/messages";
import type { AssetLoader } from "./assets";
import { AutoSendQueue, autoJobFrom, type AutoJob } from "./autosend";
import { CardView } from "./CardView";
import { openCardDesigner } from "./Designer";
import { cardJPEG } from "./raster";
import { coreLoader } from "./source";
import type { RenderModel } from "./template";

const BUTTON = "rounded border border-border px-3 py-1 text-sm hover:bg-accent disabled:opacity-50";
const PREVIEW_WIDTH = 740;
const CLOSE_AFTER_MS = 1100;

async function renderModel(qsoId: number, templateId: number): Promise<RenderModel> {
  return JSON.parse(String(await call("RenderEQSL", qsoId, templateId))) as RenderModel;
}

/** Mails one card: drawn, rasterised, handed to the core. */
export async function mailCard(qsoId: number, templateId: number, model?: RenderModel, loader?: AssetLoader): Promise<void> {
  const m = model ?? (await renderModel(qsoId, templateId));
  const jpeg = await cardJPEG(m, loader ?? coreLoader(templateId));
  await call("SendEQSL", qsoId, templateId, jpeg.base64);
}

/** The send dialog behind the context menu, and the automatic handler. */
export function SendCardHost({ messages }: { messages: Messages }) {
  const t = useT();
  const [qsoId, setQsoId] = useState<number | null>(null);
  const tRef = useRef(t);
  tRef.current = t;

  useEffect(
    () =>
      registerQsoAction("sendCard", (ids) => {
        if (ids.length > 0) setQsoId(ids[0]);
      }),
    [],
  );

  // Alive as long as the main window: one card at a time.
  useEffect(() => {
    const queue = new AutoSendQueue(async (job: AutoJob) => {
      try {
        await mailCard(job.qsoId, job.templateId);
        messages.toast(tRef.current("qs.autoSent", { call: job.callsign }));
      } catch (e) {
        messages.toast(tRef.current("qs.autoFailed", { err: errorText(e) }));
      }
    });
    return on("qsl:autosend", (payload) => {
      const job = autoJobFrom(payload);
      if (job) queue.offer(job);
    });
  }, [messages]);

  return qsoId !== null ? <SendCardDialog qsoId={qsoId} onClose={() => setQsoId(null)} /> : null;
}

type Stage =
  | { kind: "asking" }
  | { kind: "noTemplate" }
  | { kind: "preparing" }
  | { kind: "ready" }
  | { kind: "sending" }
  | { kind: "sent" };

function SendCardDialog({ qsoId, onClose }: { qsoId: number; onClose(): void }) {
  const t = useT();
  const [stage, setStage] = useState<Stage>({ kind: "asking" });
  const [error, setError] = useState("");
  const [templateId, setTemplateId] = useState(0);
  const [model, setModel] = useState<RenderModel | null>(null);
  const [loader, setLoader] = useState<AssetLoader | null>(null);

  useEffect(() => {
    let live = true;
    (async () => {
      try {
        const id = Number(await call("QSLDefaultTemplateID"));
        if (!live) return;
        if (!id) {
          setStage({ kind: "noTemplate" });
          return;
        }
        setTemplateId(id);
        setStage({ kind: "preparing" });
        const m = await renderModel(qsoId, id);
        // The preview waits for the card's photos, flag and fonts.
        const assets = coreLoader(id);
        await Promise.all([assets.load(m), assets.fonts()]);
        if (!live) return;
        setLoader(assets);
        setModel(m);
        setStage({ kind: "ready" });
      } catch (e) {
        if (live) setError(errorText(e));
      }
    })();
    return () => {
      live = false;
    };
  }, [qsoId]);

  useEffect(() => {
    if (stage.kind !== "sent") return;
    const timer = window.setTimeout(onClose, CLOSE_AFTER_MS);
    return () => window.clearTimeout(timer);
  }, [stage, onClose]);

  const send = async () => {
    if (!model || !loader) return;
    setStage({ kind: "sending" });
    setError("");
    try {
      await mailCard(qsoId, templateId, model, loader);
      setStage({ kind: "sent" });
    } catch (e) {
      setError(errorText(e));
      setStage({ kind: "ready" });
    }
  };

  return (
    <Dialog open onOpenChange={(o) => !o && onClose()} title={t("qs.title")} className="w-[min(800px,96vw)]">
      <div className="flex flex-col gap-3 px-5 py-3" data-dialog="send-card" data-stage={stage.kind}>
        {stage.kind === "noTemplate" && (
          <>
            <p className="text-sm">{t("qs.noTemplate")}</p>
            <div className="flex justify-end gap-2">
              <button
                type="button"
                className={BUTTON}
                onClick={() => {
                  onClose();
                  openCardDesigner();
                }}
              >
                {t("qs.openDesigner")}
              </button>
            </div>
          </>
        )}
        {(stage.kind === "asking" || stage.kind === "preparing") && !error && <p className="text-sm">{t("qs.preparing")}</p>}
        {model && loader && stage.kind !== "noTemplate" && stage.kind !== "sent" && (
          <CardView model={model} loader={loader} width={PREVIEW_WIDTH} className="self-center" />
        )}
        {stage.kind === "sent" && (
          <p role="status" className="text-sm text-success">
            {t("qs.sent")}
          </p>
        )}
        {error && (
          <p role="alert" className="text-sm text-danger select-text" data-send-error>
            {error}
          </p>
        )}
        <div className="flex justify-end gap-2">
          {stage.kind === "sent" ? (
            <button type="button" className={BUTTON} onClick={onClose}>
              {t("qs.close")}
            </button>
          ) : (
            stage.kind !== "noTemplate" && (
              <>
                <button type="button" className={BUTTON} onClick={onClose}>
                  {t("qs.cancel")}
                </button>
                <button type="button" className={BUTTON} disabled={stage.kind !== "ready"} onClick={() => void send()}>
                  {stage.kind === "sending" ? t("qs.sending") : t("qs.send")}
                </button>
              </>
            )
          )}
        </div>
      </div>
    </Dialog>
  );
}
