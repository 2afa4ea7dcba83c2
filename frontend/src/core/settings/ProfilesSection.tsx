import { useCallback, useEffect, useState } from "react";

import { call, errorText } from "../../bridge";
import { useT } from "../i18n/LanguageProvider";
import { ConfirmDialog } from "../../logbook/qso/ConfirmDialog";
import { Dialog } from "../shell/Dialog";
import { shownProfileName } from "../shell/profileName";
import { useSettings } from "./context";
import type { Profile } from "./model";
import { BUTTON, ErrorLine, INPUT } from "./ui";

type Ask = { kind: "new" | "rename" | "duplicate"; initial: string } | { kind: "delete" } | null;

/**
 * The station profiles: each change is made at once. Activating a profile
 * re-reads the parts of the dialog that belong to the active profile.
 */
export function ProfilesSection() {
  const t = useT();
  const { reload, drafts, setDraft } = useSettings();
  const [list, setList] = useState<Profile[] | null>(null);
  const [selected, setSelected] = useState<number | null>(null);
  const [ask, setAsk] = useState<Ask>(null);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);

  const refresh = useCallback(async () => {
    const profiles: Profile[] = (await call("ListProfiles")) ?? [];
    setList(profiles);
    setSelected((s) => (profiles.some((p) => p.id === s) ? s : (profiles.find((p) => p.is_active)?.id ?? profiles[0]?.id ?? null)));
  }, []);

  useEffect(() => {
    refresh().catch((err) => setError(errorText(err)));
  }, [refresh]);

  const chosen = list?.find((p) => p.id === selected) ?? null;

  const run = async (work: () => Promise<unknown>, after: readonly string[] = []) => {
    setBusy(true);
    setError("");
    try {
      await work();
    } catch (err) {
      setError(errorText(err));
    } finally {
      // A failed call may have changed something all the same.
      await refresh().catch(() => {});
      if (after.length) await reload(after);
      setBusy(false);
    }
  };

  const named = (kind: "new" | "rename" | "duplicate", name: string) => {
    const trimmed = name.trim();
    if (kind === "new") {
      void run(async () => setSelected((await call("SaveProfile", { id: 0, name: trimmed })).id));
    } else if (kind === "rename" && chosen) {
      void run(async () => {
        await call("SaveProfile", { ...chosen, name: trimmed });
        // Station Information saves the active profile whole: it must carry
        // the new name, or "Save" would put the old one back.
        const station = drafts.get("station") as Profile | undefined;
        if (station?.id === chosen.id) setDraft("station", { ...station, name: trimmed });
      });
    } else if (kind === "duplicate" && chosen) {
      void run(async () => setSelected((await call("DuplicateProfile", chosen.id, trimmed)).id));
    }
  };

  if (!list) return <ErrorLine text={error} />;

  return (
    <div className="flex max-w-2xl flex-col gap-3" data-profiles-section>
      <ul className="flex flex-col rounded border border-border" role="listbox" aria-label={t("sec.profiles")}>
        {list.map((p) => (
          <li
            key={p.id}
            role="option"
            aria-selected={p.id === selected}
            data-profile-id={p.id}
            onClick={() => setSelected(p.id)}
            className="flex cursor-default items-center gap-3 px-3 py-1.5 text-sm aria-selected:bg-accent"
          >
            <span className="w-4 text-primary">{p.is_active ? "●" : ""}</span>
            <span className="font-mono">{p.callsign || "—"}</span>
            <span>{shownProfileName(t, p.name)}</span>
            {p.is_active && <span className="ml-auto text-xs text-muted-foreground">{t("prf.active")}</span>}
          </li>
        ))}
      </ul>
      <div className="flex flex-wrap gap-2">
        <button type="button" className={BUTTON} disabled={busy} onClick={() => setAsk({ kind: "new", initial: "" })}>
          {t("prf.new")}
        </button>
        <button type="button" className={BUTTON} disabled={busy || !chosen} onClick={() => chosen && setAsk({ kind: "rename", initial: chosen.name })}>
          {t("prf.rename")}
        </button>
        <button
          type="button"
          className={BUTTON}
          disabled={busy || !chosen}
          onClick={() => chosen && setAsk({ kind: "duplicate", initial: t("prf.copyName", { name: chosen.name }) })}
        >
          {t("prf.duplicate")}
        </button>
        <button
          type="button"
          className={BUTTON}
          disabled={busy || !chosen || chosen.is_active}
          onClick={() => chosen && void run(() => call("ActivateProfile", chosen.id), ["station", "qsl", "external-services"])}
        >
          {t("prf.setActive")}
        </button>
        <button type="button" className={BUTTON} disabled={busy || !chosen || list.length <= 1} onClick={() => setAsk({ kind: "delete" })}>
          {t("prf.delete")}
        </button>
      </div>
      <ErrorLine text={error} />
      {ask && ask.kind !== "delete" && (
        <NameDialog
          title={t(`prf.${ask.kind}Title`)}
          initial={ask.initial}
          onClose={() => setAsk(null)}
          onName={(name) => {
            setAsk(null);
            named(ask.kind, name);
          }}
        />
      )}
      {ask?.kind === "delete" && chosen && (
        <ConfirmDialog
          title={t("prf.deleteTitle")}
          text={t("prf.deleteText", { name: shownProfileName(t, chosen.name) })}
          confirm={t("prf.delete")}
          onClose={() => setAsk(null)}
          onConfirm={() => void run(() => call("DeleteProfile", chosen.id), chosen.is_active ? ["station", "qsl", "external-services"] : [])}
        />
      )}
    </div>
  );
}

/** Asks for a profile name. */
function NameDialog(props: { title: string; initial: string; onName(name: string): void; onClose(): void }) {
  const t = useT();
  const [name, setName] = useState(props.initial);
  return (
    <Dialog open onOpenChange={(o) => !o && props.onClose()} title={props.title} className="w-[min(400px,92vw)]">
      <form
        className="flex flex-col gap-3 px-5 py-3"
        onSubmit={(e) => {
          e.preventDefault();
          if (name.trim()) props.onName(name);
        }}
      >
        <input autoFocus aria-label={t("prf.name")} placeholder={t("prf.name")} value={name} onChange={(e) => setName(e.target.value)} className={INPUT} />
        <div className="flex justify-end gap-2">
          <button type="button" className={BUTTON} onClick={props.onClose}>
            {t("settings.cancel")}
          </button>
          <button type="submit" className={`${BUTTON} border-primary`} disabled={!name.trim()}>
            {t("prf.ok")}
          </button>
        </div>
      </form>
    </Dialog>
  );
}
