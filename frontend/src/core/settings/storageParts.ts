// The saved parts of the storage core's sections.
import { listsDraft, normaliseLists, normaliseProfile, type ListsDraft, type Profile } from "./model";
import type { SettingsPart } from "./parts";

export const listsPart: SettingsPart<ListsDraft> = {
  key: "lists",
  ops: ["GetListsSettings", "SaveListsSettings"],
  load: async (call) => listsDraft(await call("GetListsSettings")),
  save: (call, d) => call("SaveListsSettings", normaliseLists(d)).then(() => {}),
};

/** The active profile, edited in Station Information. */
export const stationPart: SettingsPart<Profile> = {
  key: "station",
  ops: ["GetActiveProfile", "SaveProfile"],
  load: (call) => call("GetActiveProfile"),
  save: (call, p) => call("SaveProfile", normaliseProfile(p)).then(() => {}),
};

export interface QSLDefaults {
  qsl_sent: string;
  qsl_rcvd: string;
  lotw_sent: string;
  lotw_rcvd: string;
  eqsl_sent: string;
  eqsl_rcvd: string;
  clublog_status: string;
  hrdlog_status: string;
  qrzcom_status: string;
  qrzcom_confirmed: string;
}

export const qslPart: SettingsPart<QSLDefaults> = {
  key: "qsl",
  ops: ["GetQSLDefaults", "SaveQSLDefaults"],
  load: (call) => call("GetQSLDefaults"),
  save: (call, d) => call("SaveQSLDefaults", d).then(() => {}),
};

export interface BackupSettings {
  enabled: boolean;
  folder: string;
  rotation: number;
  zip: boolean;
  last_backup_at: string;
  default_folder: string;
}

export const backupPart: SettingsPart<BackupSettings> = {
  key: "backup",
  ops: ["GetBackupSettings", "SaveBackupSettings"],
  load: (call) => call("GetBackupSettings"),
  save: (call, d) => call("SaveBackupSettings", d).then(() => {}),
};
