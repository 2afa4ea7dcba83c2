// Views that read settings the dialog can change (the recorder's devices,
// the voice keyer's labels) ask again when it has saved.
import { Store } from "../../logbook/qso/store";

export const settingsSaved = new Store<{ seq: number }>({ seq: 0 });

export function announceSettingsSaved(): void {
  settingsSaved.set({ seq: settingsSaved.get().seq + 1 });
}
