import { useEffect } from "react";

import { useT } from "../../core/i18n/LanguageProvider";
import type { LogbookController } from "../../logbook/qso/controller";
import { useStore } from "../../logbook/qso/store";
import { DateTimeInput } from "../../core/shell/DateInputs";
import { registerCabrilloExports, type ExportNotices } from "./cabrillo";
import type { ContestController } from "./controller";
import { chooseContest, FIXED_KINDS, type FixedKind } from "./model";

const INPUT = "rounded border border-input bg-background px-2 py-1 text-sm";
const BUTTON = "rounded border border-border px-3 py-1 text-sm hover:bg-accent disabled:opacity-50";

/**
 * The contest's part of the frame that is always there, whichever tab is
 * shown: the Cabrillo exports of the menus, the scoreboard's timer while a
 * contest runs, and the entry strip's callsign for the dupe check.
 */
export function ContestHost(props: { contest: ContestController; logbook: LogbookController; notices: ExportNotices; enabled: boolean }) {
  const { contest, logbook, notices, enabled } = props;
  useEffect(() => registerCabrilloExports(notices), [notices]);
  useEffect(() => contest.stampEntries(), [contest]);
  useEffect(() => {
    if (!enabled) return;
    contest.follow();
    const feed = () => {
      const radio = logbook.entryRadio.get();
      contest.setEntry(logbook.wb.get().call, radio.band, radio.mode);
    };
    feed();
    const offs = [logbook.wb.subscribe(feed), logbook.entryRadio.subscribe(feed)];
    return () => {
      offs.forEach((off) => off());
      contest.halt();
    };
  }, [contest, logbook, enabled]);
  return null;
}

/** The DUPE badge beside the entry strip while the typed call is a dupe. */
export function DupeBadge({ contest }: { contest: ContestController }) {
  const t = useT();
  const { dupe } = useStore(contest.state);
  if (!dupe) return null;
  return (
    <span
      data-contest-dupe=""
      title={t("contest.dupeTitle")}
      className="self-center rounded bg-danger px-2 py-0.5 text-xs font-bold text-danger-foreground"
    >
      {t("contest.dupe")}
    </span>
  );
}

/** The "Contest" main tab: the contest, its exchange and times, start and stop, and the scoreboard. */
export function ContestView({ contest }: { contest: ContestController }) {
  const t = useT();
  const { settings: s, contests, stats, dupe } = useStore(contest.state);

  useEffect(() => {
    void contest.loadContests().catch(() => {});
  }, [contest]);

  const pick = (code: string) => {
    const def = contests.find((c) => c.code === code);
    contest.save(def ? chooseContest(s, def) : { ...s, code });
  };

  return (
    <div className="flex flex-col gap-3 p-3 text-sm" data-contest-view="">
      <div className="flex flex-wrap items-end gap-3">
        <label className="flex flex-col gap-1">
          <span className="text-xs text-muted-foreground">{t("contest.contest")}</span>
          <select
            className={INPUT}
            value={s.code}
            onChange={(e) => pick(e.target.value)}
            disabled={s.active}
            data-contest-choice=""
          >
            <option value="">{t("contest.choose")}</option>
            {contests.map((c) => (
              <option key={c.code} value={c.code}>
                {c.name} ({c.code})
              </option>
            ))}
          </select>
        </label>
        <fieldset className="flex items-end gap-3">
          <legend className="text-xs text-muted-foreground">{t("contest.exchange")}</legend>
          <label className="flex items-center gap-1">
            <input
              type="radio"
              name="contest-exchange"
              checked={s.exchangeMode === "serial"}
              onChange={() => contest.update({ exchangeMode: "serial" })}
            />
            {t("contest.serial")}
          </label>
          <label className="flex items-center gap-1">
            <input
              type="radio"
              name="contest-exchange"
              checked={s.exchangeMode === "fixed"}
              onChange={() => contest.update({ exchangeMode: "fixed" })}
            />
            {t("contest.fixed")}
          </label>
          {s.exchangeMode === "serial" ? (
            <label className="flex flex-col gap-1">
              <span className="text-xs text-muted-foreground">{t("contest.nextSerial")}</span>
              <input
                className={`${INPUT} w-20`}
                type="number"
                min={1}
                value={s.serial}
                onChange={(e) => {
                  const n = Math.trunc(Number(e.target.value));
                  if (Number.isFinite(n) && n > 0) contest.update({ serial: n });
                }}
              />
            </label>
          ) : (
            <>
              <label className="flex flex-col gap-1">
                <span className="text-xs text-muted-foreground">{t("contest.kind")}</span>
                <select
                  className={INPUT}
                  value={s.fixedKind}
                  onChange={(e) => contest.update({ fixedKind: e.target.value as FixedKind })}
                  data-contest-kind=""
                >
                  {FIXED_KINDS.map((k) => (
                    <option key={k} value={k}>
                      {k}
                    </option>
                  ))}
                </select>
              </label>
              <label className="flex flex-col gap-1">
                <span className="text-xs text-muted-foreground">{t("contest.own")}</span>
                <input
                  className={`${INPUT} w-28`}
                  value={s.fixedText}
                  onChange={(e) => contest.update({ fixedText: e.target.value })}
                />
              </label>
            </>
          )}
        </fieldset>
      </div>
      <div className="flex flex-wrap items-end gap-3">
        <label className="flex flex-col gap-1">
          <span className="text-xs text-muted-foreground">{t("contest.start")}</span>
          <DateTimeInput className={INPUT} value={s.start} onChange={(v) => contest.update({ start: v })} data-contest-start="" />
        </label>
        <label className="flex flex-col gap-1">
          <span className="text-xs text-muted-foreground">{t("contest.end")}</span>
          <DateTimeInput className={INPUT} value={s.end} onChange={(v) => contest.update({ end: v })} data-contest-end="" />
        </label>
        {s.active ? (
          <button type="button" className={BUTTON} onClick={() => contest.stop()} data-contest-stop="">
            {t("contest.stop")}
          </button>
        ) : (
          <button type="button" className={BUTTON} disabled={!s.code} onClick={() => contest.start()} data-contest-go="">
            {t("contest.go")}
          </button>
        )}
        {s.active && <span className="text-danger">● {t("contest.running")}</span>}
        {dupe && (
          <span className="rounded bg-danger px-2 py-0.5 text-xs font-bold text-danger-foreground">{t("contest.dupe")}</span>
        )}
      </div>
      {s.active && stats && (
        <div className="flex flex-wrap gap-6" data-contest-stats="">
          <Figure label={t("contest.qsos")} value={stats.qsos} name="qsos" />
          <Figure label={stats.mult_label} value={stats.mult} name="mult" />
          <Figure label={t("contest.score")} value={`≈ ${stats.score}`} name="score" />
          <Figure label={t("contest.lastHour")} value={stats.last_hour} name="last-hour" />
          <table className="text-xs">
            <thead>
              <tr>
                <th className="pr-4 text-left">{t("contest.band")}</th>
                <th className="text-right">{t("contest.count")}</th>
              </tr>
            </thead>
            <tbody>
              {(stats.by_band ?? []).map((r) => (
                <tr key={r.band} data-contest-band={r.band}>
                  <td className="pr-4">{r.band}</td>
                  <td className="text-right">{r.count}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </div>
  );
}

function Figure({ label, value, name }: { label: string; value: string | number; name: string }) {
  return (
    <div className="flex flex-col" data-contest-figure={name}>
      <span className="text-xs text-muted-foreground">{label}</span>
      <span className="text-lg font-semibold tabular-nums">{value}</span>
    </div>
  );
}
