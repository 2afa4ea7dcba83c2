// The Worked before tab's count badge, and bringing that tab forward when
// the call typed in the entry strip is already in the log.
import type { WBState } from "../../logbook/qso/controller";
import type { TabId } from "./tabs";

export const AUTOFOCUS_WB_KEY = "karvex.autofocusWB";

// The operator is busy with spots or the QSL queue there; a jump would take
// the view away from under the pointer.
const STAY_ON: ReadonlySet<TabId> = new Set<TabId>(["cluster", "qslmgr"]);

/**
 * The contacts with the call in the entry strip, when it was worked before;
 * 0 otherwise, and while the answer on screen is for another call.
 */
export function workedCount(wb: WBState): number {
  const call = wb.call.trim();
  if (call === "" || wb.answer === null || wb.asked !== call) return 0;
  return wb.answer.count > 0 ? wb.answer.count : 0;
}

/**
 * Decides the jump to the Worked before tab: the first answer that finds a
 * call worked decides for that call, so the tab comes forward once per call
 * and not again while the operator looks elsewhere. An emptied entry starts
 * afresh.
 */
export class WorkedFocus {
  private readonly decided = new Set<string>();

  /** Whether to select the Worked before tab now; `pref` is the stored switch. */
  shouldJump(wb: WBState, active: TabId, pref: string | null): boolean {
    const call = wb.call.trim().toUpperCase();
    if (call === "") {
      this.decided.clear();
      return false;
    }
    if (workedCount(wb) === 0 || this.decided.has(call)) return false;
    this.decided.add(call);
    return pref !== "0" && active !== "worked" && !STAY_ON.has(active);
  }
}
