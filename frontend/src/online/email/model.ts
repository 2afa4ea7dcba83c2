// E-mail on the page: the SMTP settings as a part of the Preferences, and
// the wording of a run of recording mails.
import type { SettingsPart } from "../../core/settings/parts";

export type Encryption = "starttls" | "ssl" | "none";

/**
 * `EmailSettings` of the core. The password is write-only: it comes back
 * empty, an empty one keeps the saved password, and `smtp_password_clear`
 * asks for it to be removed.
 */
export interface EmailSettings {
  enabled: boolean;
  smtp_host: string;
  smtp_port: number;
  smtp_user: string;
  smtp_password: string;
  smtp_password_clear?: boolean;
  from: string;
  reply_to: string;
  encryption: Encryption | string;
  auth: boolean;
  auto_send: boolean;
  subject: string;
  body: string;
}

export const DEFAULT_PORT = 587;

/** The port field takes digits only, at most five. */
export function portDigits(text: string): string {
  return text.replace(/\D/g, "").slice(0, 5);
}

/** A port left empty or outside 1 to 65535 goes back to 587. */
export function portValue(text: string | number): number {
  const n = typeof text === "number" ? text : Number(portDigits(String(text)));
  return Number.isInteger(n) && n >= 1 && n <= 65535 ? n : DEFAULT_PORT;
}

export const emailPart: SettingsPart<EmailSettings> = {
  key: "email",
  ops: ["GetEmailSettings", "SaveEmailSettings"],
  load: (call) => call("GetEmailSettings"),
  save: (call, s) => call("SaveEmailSettings", { ...s, smtp_port: portValue(s.smtp_port) }).then(() => {}),
};

export interface RecordingRun {
  sent: number;
  failed: number;
  firstError: string;
}

/** Mails the recordings one after the other; a failure does not stop the run. */
export async function sendRecordings(
  ids: readonly number[],
  send: (id: number) => Promise<unknown>,
  errorText: (e: unknown) => string,
): Promise<RecordingRun> {
  const run: RecordingRun = { sent: 0, failed: 0, firstError: "" };
  for (const id of ids) {
    try {
      await send(id);
      run.sent++;
    } catch (e) {
      if (run.failed === 0) run.firstError = errorText(e);
      run.failed++;
    }
  }
  return run;
}
