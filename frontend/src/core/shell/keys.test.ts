import { describe, expect, it } from "vitest";

import { decideKey, ritKeyDelta, type KeyAction, type KeyState } from "./keys";

const idle: KeyState = {
  inField: false,
  cwKeyerOpen: false,
  cwConnected: false,
  escClearsCall: true,
  voiceKeyerOpen: false,
  voicePlaying: false,
  qsoSelected: false,
  dialogOpen: false,
};
const cw: Partial<KeyState> = { cwKeyerOpen: true, cwConnected: true };
const voice: Partial<KeyState> = { voiceKeyerOpen: true };

function key(k: string, mods: string = "") {
  return { key: k, ctrlKey: mods.includes("ctrl"), metaKey: mods.includes("meta"), altKey: mods.includes("alt") };
}

describe("global keys", () => {
  it("decide by the keyers that are open", () => {
    const cases: [string, ReturnType<typeof key>, Partial<KeyState>, KeyAction | null][] = [
      ["F3 without keyers: Awards detail tab", key("F3"), {}, { kind: "detailTab", index: 2 }],
      ["F6 without keyers: nothing", key("F6"), {}, null],
      ["Ctrl+F1 without keyers: nothing", key("F1", "ctrl"), {}, null],
      ["F3 with the CW keyer: macro 3", key("F3"), cw, { kind: "cwMacro", n: 3 }],
      ["F12 with the CW keyer: macro 12", key("F12"), cw, { kind: "cwMacro", n: 12 }],
      ["Ctrl+F2 with the CW keyer: detail tab", key("F2", "ctrl"), cw, { kind: "detailTab", index: 1 }],
      ["Cmd+F5 with the CW keyer: detail tab", key("F5", "meta"), cw, { kind: "detailTab", index: 4 }],
      ["CW keyer open but not connected: the voice rules", key("F3"), { cwKeyerOpen: true }, { kind: "detailTab", index: 2 }],
      ["F6 with the voice keyer: message 6", key("F6"), voice, { kind: "voiceMessage", n: 6 }],
      ["F7 with the voice keyer: nothing", key("F7"), voice, null],
      ["Ctrl+F4 with the voice keyer: detail tab", key("F4", "ctrl"), voice, { kind: "detailTab", index: 3 }],
      ["Alt+F4: nothing here", key("F4", "alt"), cw, null],
      ["Escape with no keyer clears the entry", key("Escape"), {}, { kind: "clearEntry" }],
      ["Escape while the voice keyer plays only stops it", key("Escape"), { ...voice, voicePlaying: true, ...cw }, { kind: "stopVoice" }],
      ["Escape with the CW keyer stops CW and clears", key("Escape"), cw, { kind: "stopCW", clearEntry: true }],
      ["Escape with the CW keyer set not to clear", key("Escape"), { ...cw, escClearsCall: false }, { kind: "stopCW", clearEntry: false }],
      ["Ctrl+O: import, even in a field", key("o", "ctrl"), { inField: true }, { kind: "importAdif" }],
      ["Delete with a selected QSO", key("Delete"), { qsoSelected: true }, { kind: "deleteSelection" }],
      ["Delete while typing in a field", key("Delete"), { qsoSelected: true, inField: true }, null],
      ["Enter with a selected QSO", key("Enter"), { qsoSelected: true }, { kind: "editSelection" }],
      ["Enter with nothing selected", key("Enter"), {}, null],
      ["Escape closing a dialog leaves the entry", key("Escape"), { dialogOpen: true }, null],
      ["Escape closing a dialog leaves the CW alone", key("Escape"), { ...cw, dialogOpen: true }, null],
      ["Delete in a dialog does not delete the selection", key("Delete"), { qsoSelected: true, dialogOpen: true }, null],
      ["Enter in a dialog does not open the editor", key("Enter"), { qsoSelected: true, dialogOpen: true }, null],
    ];
    for (const [what, k, state, want] of cases) {
      expect(decideKey(k, { ...idle, ...state }), what).toEqual(want);
    }
  });
});

describe("the RIT keys", () => {
  it.each([
    ["Ctrl+→", "ArrowRight", "ctrl", false, 10],
    ["Ctrl+←", "ArrowLeft", "ctrl", false, -10],
    ["Cmd+→", "ArrowRight", "meta", false, 10],
    ["Ctrl+Shift+→", "ArrowRight", "ctrl shift", false, 100],
    ["Ctrl+Shift+←", "ArrowLeft", "ctrl shift", false, -100],
    ["→ alone", "ArrowRight", "", false, 0],
    ["Ctrl+↑", "ArrowUp", "ctrl", false, 0],
    ["Ctrl+Alt+→", "ArrowRight", "ctrl alt", false, 0],
    ["Ctrl+→ in a focused offset row", "ArrowRight", "ctrl", true, 0],
  ])("%s moves the RIT %s Hz", (_, k, mods, inRow, delta) => {
    expect(ritKeyDelta({ ...key(k, mods), shiftKey: mods.includes("shift") }, inRow)).toBe(delta);
  });
});
