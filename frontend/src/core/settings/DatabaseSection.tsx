import { useCallback, useEffect, useState } from "react";

import { call, errorText, on } from "../../bridge";
import { useT } from "../i18n/LanguageProvider";
import { BackupBlock } from "./BackupBlock";
import { Field } from "./GeneralSection";
import { BUTTON, ErrorLine, INPUT, Labelled, Note, SecretField } from "./ui";

interface DatabaseSettings {
  path: string;
  default_path: string;
  is_custom: boolean;
  logbook_default_path: string;
}

export interface MySQLSettings {
  enabled: boolean;
  host: string;
  port: number;
  user: string;
  /** What the user types: the stored password never comes back, and an empty one keeps it. */
  password: string;
  database: string;
  sqlite_path?: string;
  /** Whether a password is stored for the server. */
  password_set?: boolean;
  /** Asks the save or the test to do without the stored password. */
  password_clear?: boolean;
}

interface BackendStatus {
  active: string;
  fallback: boolean;
  error: string;
}

const DEFAULT_PORT = 3306;

/** The server form's port: 3306 when left empty (or not a port). */
export function portOf(text: string): number {
  const n = Number(text.trim());
  return Number.isInteger(n) && n > 0 && n <= 65535 ? n : DEFAULT_PORT;
}

type Test = { state: "idle" } | { state: "testing" } | { state: "ok" } | { state: "failed"; text: string };

/**
 * Where the settings and the logbook live. The logbook choice acts at once
 * (the core switches the logbook); the settings database only shows where
 * it is. The backup settings below it are saved with the dialog.
 */
export function DatabaseSection() {
  const t = useT();
  const [db, setDb] = useState<DatabaseSettings | null>(null);
  const [mysql, setMysql] = useState<MySQLSettings | null>(null);
  const [status, setStatus] = useState<BackendStatus | null>(null);
  // MySQL chosen in the page but not connected yet: only its form is shown.
  const [choice, setChoice] = useState<"sqlite" | "mysql">("sqlite");
  const [form, setForm] = useState({ host: "", port: "", database: "", user: "", password: "", passwordSet: false, passwordClear: false });
  const [test, setTest] = useState<Test>({ state: "idle" });
  const [note, setNote] = useState("");
  const [error, setError] = useState("");

  const readStatus = useCallback(() => call("GetDBBackendStatus").then(setStatus, (err) => setError(errorText(err))), []);
  const readMySQL = useCallback(
    () =>
      call("GetMySQLSettings").then((m: MySQLSettings) => {
        setMysql(m);
        setChoice(m.enabled ? "mysql" : "sqlite");
        setForm({
          host: m.host,
          port: m.port ? String(m.port) : "",
          database: m.database,
          user: m.user,
          password: "",
          passwordSet: m.password_set === true,
          passwordClear: false,
        });
      }),
    [],
  );

  useEffect(() => {
    call("GetDatabaseSettings").then(setDb, (err) => setError(errorText(err)));
    readMySQL().catch((err) => setError(errorText(err)));
    void readStatus();
    // Another profile has its own logbook connection.
    return on("profile:changed", () => {
      void readMySQL().catch(() => {});
      void readStatus();
    });
  }, [readMySQL, readStatus]);

  /** Runs a change of the logbook, then shows its note and the backend again. */
  const change = async (work: () => Promise<unknown>, done: string) => {
    setError("");
    setNote("");
    try {
      await work();
      setNote(done);
    } catch (err) {
      setError(errorText(err));
    }
    await readMySQL().catch(() => {});
    await readStatus();
  };

  const serverForm = (): MySQLSettings => ({
    enabled: true,
    host: form.host,
    port: portOf(form.port),
    user: form.user,
    password: form.password,
    password_clear: form.passwordClear,
    database: form.database,
  });

  const useFile = (path: string) =>
    change(() => call("SaveMySQLSettings", { ...serverForm(), enabled: false, sqlite_path: path }), path ? t("db.nowDedicated") : t("db.nowSqlite"));

  const pick = async (op: "PickSaveDatabase" | "PickOpenDatabase", then: (path: string) => Promise<void>) => {
    setError("");
    try {
      const path: string = await call(op);
      if (path) await then(path);
    } catch (err) {
      setError(errorText(err));
    }
  };

  // Back to SQLite from a MySQL logbook switches at once; from a MySQL form
  // that was never connected nothing changed, and a dedicated file stays.
  const chooseSQLite = () => {
    setChoice("sqlite");
    if (mysql?.enabled) void useFile("");
  };

  const runTest = () => {
    setTest({ state: "testing" });
    call("TestMySQLConnection", serverForm()).then(
      () => setTest({ state: "ok" }),
      (err) => setTest({ state: "failed", text: errorText(err) }),
    );
  };

  const logbookFile = mysql?.sqlite_path || db?.logbook_default_path || "—";
  const dedicated = !!mysql?.sqlite_path;

  return (
    <div className="flex max-w-3xl flex-col gap-6" data-database-section>
      <Field label={t("db.settingsDb")}>
        <div className="flex items-center gap-2 text-sm">
          <span className="font-mono select-text" data-settings-db-path>
            {db?.path || "—"}
          </span>
          {db && <span className="text-xs text-muted-foreground">{t(db.is_custom ? "db.custom" : "db.default")}</span>}
          <button type="button" className={`${BUTTON} ml-auto`} onClick={() => void call("RevealDataFolder").catch((err) => setError(errorText(err)))}>
            {t("db.openFolder")}
          </button>
        </div>
      </Field>

      <Field label={t("db.logbook")}>
        <div className="flex flex-col gap-1 text-sm" role="radiogroup" aria-label={t("db.logbook")}>
          <label className="flex items-center gap-2">
            <input type="radio" name="logbook-backend" checked={choice === "sqlite"} onChange={chooseSQLite} />
            {t("db.sqlite")}
          </label>
          <label className="flex items-center gap-2">
            <input type="radio" name="logbook-backend" checked={choice === "mysql"} onChange={() => setChoice("mysql")} />
            {t("db.mysql")}
          </label>
        </div>
        {status &&
          (status.fallback ? (
            <p role="alert" className="rounded border border-warning px-2 py-1 text-xs text-warning select-text" data-backend-fallback>
              {t("db.fallback")} {status.error}
            </p>
          ) : (
            <p className="text-xs text-muted-foreground" data-backend-active={status.active}>
              {t("db.activeBackend")} {status.active.toUpperCase()}
            </p>
          ))}

        {choice === "sqlite" ? (
          <div className="flex flex-col gap-2" data-sqlite-form>
            <p className="text-sm">
              <span className="font-mono select-text">{logbookFile}</span>{" "}
              <span className="text-xs text-muted-foreground">{t(dedicated ? "db.dedicated" : "db.default")}</span>
            </p>
            <div className="flex flex-wrap gap-2">
              <button type="button" className={BUTTON} onClick={() => void pick("PickSaveDatabase", useFile)}>
                {t("db.newFile")}
              </button>
              <button type="button" className={BUTTON} onClick={() => void pick("PickOpenDatabase", useFile)}>
                {t("db.openFile")}
              </button>
              <button
                type="button"
                className={BUTTON}
                onClick={() => void pick("PickSaveDatabase", (path) => change(() => call("RenameLogbook", path), t("db.renamed")))}
              >
                {t("db.renameFile")}
              </button>
              {dedicated && (
                <button type="button" className={BUTTON} onClick={() => void useFile("")}>
                  {t("db.useDefault")}
                </button>
              )}
            </div>
          </div>
        ) : (
          <form
            className="flex flex-col gap-2"
            data-mysql-form
            onSubmit={(e) => {
              e.preventDefault();
              void change(() => call("SaveMySQLSettings", serverForm()), t("db.nowMysql"));
            }}
          >
            <div className="grid grid-cols-[max-content_1fr] items-center gap-x-3 gap-y-2">
              {(["host", "port", "database", "user"] as const).map((k) => (
                <Labelled key={k} label={t(`db.${k}`)}>
                  <input
                    name={k}
                    autoComplete="off"
                    spellCheck={false}
                    placeholder={k === "port" ? String(DEFAULT_PORT) : undefined}
                    value={form[k]}
                    onChange={(e) => setForm({ ...form, [k]: e.target.value })}
                    className={INPUT}
                  />
                </Labelled>
              ))}
              <Labelled label={t("db.password")}>
                <SecretField
                  name="password"
                  value={form.password}
                  stored={form.passwordSet}
                  clearing={form.passwordClear}
                  onChange={(v) => setForm({ ...form, password: v, passwordClear: false })}
                  onClear={() => setForm({ ...form, password: "", passwordClear: true })}
                />
              </Labelled>
            </div>
            <div className="flex flex-wrap items-center gap-2">
              <button type="button" className={BUTTON} disabled={test.state === "testing"} onClick={runTest}>
                {t("db.test")}
              </button>
              <button type="submit" className={`${BUTTON} border-primary`}>
                {t("db.connect")}
              </button>
              <span className="text-xs select-text" data-mysql-test={test.state}>
                {test.state === "testing" && t("db.testing")}
                {test.state === "ok" && <span className="text-success">{t("db.testOk")}</span>}
                {test.state === "failed" && <span className="text-danger">{t("db.testFailed", { err: test.text })}</span>}
              </span>
            </div>
          </form>
        )}
        <Note text={note} />
        <ErrorLine text={error} />
      </Field>

      <Field label={t("bk.title")}>
        <BackupBlock mysql={status?.active === "mysql"} />
      </Field>
    </div>
  );
}
