import { describe, expect, it } from "vitest";

import { BridgeError } from "../../bridge";
import { FILLED_KEYS, MIRRORED_KEYS, restorePrefs, storePref } from "./mirror";
import { MemoryStorage, type KVStorage } from "./storage";

type Call = [string, ...unknown[]];

/** A core stand-in: the profile's "ui." settings, and every call it got. */
function fakeCore(settings: Record<string, string>, failing: Set<string> = new Set()) {
  const calls: Call[] = [];
  const call = async (op: string, ...args: unknown[]) => {
    calls.push([op, ...args]);
    const key = String(args[0]);
    if (failing.has(key)) throw new BridgeError(op, "settings store not ready");
    if (op === "GetUIPref") return settings[key] ?? "";
    if (op === "SetUIPref") {
      settings[key] = String(args[1]);
      return null;
    }
    return null;
  };
  return { call, calls, settings };
}

describe("the mirrored keys", () => {
  it("are the 32 keys, each once, theme first and active tab last", () => {
    expect(MIRRORED_KEYS).toHaveLength(32);
    expect(new Set(MIRRORED_KEYS).size).toBe(32);
    expect(MIRRORED_KEYS[0]).toBe("karvex.theme");
    expect(MIRRORED_KEYS[31]).toBe("karvex.activeTab");
    expect(MIRRORED_KEYS).not.toContain("karvex.lang");
    expect(MIRRORED_KEYS).not.toContain("karvex.uiZoom");
  });
});

describe("restore at page start", () => {
  it("lets the settings value win, fills the settings from local values, and leaves failed keys alone", async () => {
    const local = new MemoryStorage({
      "karvex.theme": "dark-warm", // settings differ: replaced
      "karvex.dateFormat": "fr", // settings equal: untouched
      "karvex.activeTab": "awards", // settings empty: copied up
      "bandmap.side": "left", // settings call fails: stays
      "karvex.uiZoom": "1.5", // not mirrored: never asked
    });
    const core = fakeCore(
      { "karvex.theme": "light-cool", "karvex.dateFormat": "fr", "sorvak.qsoLimit": "5000", "bandmap.side": "right" },
      new Set(["bandmap.side"]),
    );
    const writes: string[] = [];
    const watched: KVStorage = {
      getItem: (k) => local.getItem(k),
      setItem: (k, v) => {
        writes.push(k);
        local.setItem(k, v);
      },
    };

    await restorePrefs(core.call, watched);

    expect(local.getItem("karvex.theme")).toBe("light-cool");
    expect(local.getItem("sorvak.qsoLimit")).toBe("5000");
    expect(local.getItem("bandmap.side")).toBe("left");
    expect(core.settings["karvex.activeTab"]).toBe("awards");
    expect(writes.sort()).toEqual(["karvex.theme", "sorvak.qsoLimit"]);
    const asked = core.calls.filter((c) => c[0] === "GetUIPref").map((c) => c[1]);
    expect(asked.slice(0, MIRRORED_KEYS.length)).toEqual([...MIRRORED_KEYS]);
    expect(core.calls.filter((c) => c[0] === "SetUIPref")).toEqual([["SetUIPref", "karvex.activeTab", "awards"]]);
  });

  it("waits for every key, however slow, and survives a core that answers nothing", async () => {
    let release!: () => void;
    const slow = new Promise<void>((r) => (release = r));
    const local = new MemoryStorage();
    const call = async (op: string, key: unknown) => {
      if (op === "GetUIPref" && key === "karvex.activeTab") {
        await slow;
        return "worked";
      }
      throw new Error("connection to Karvex lost");
    };
    let done = false;
    const restoring = restorePrefs(call, local).then(() => (done = true));
    await new Promise((r) => setTimeout(r, 0));
    expect(done).toBe(false);
    release();
    await restoring;
    expect(local.getItem("karvex.activeTab")).toBe("worked");
  });

  it("takes the language and the other switches from the settings only when local storage lacks them", async () => {
    // A new origin: the page's storage is empty but for one switch.
    const local = new MemoryStorage({ "karvex.showScp": "1" });
    const core = fakeCore({ "karvex.lang": "fr", "karvex.showScp": "0", "karvex.checkUpdates": "0" });
    // The language answers last; the page must still start with it.
    const slowLang = async (op: string, ...args: unknown[]) => {
      if (args[0] === "karvex.lang") await new Promise((r) => setTimeout(r, 20));
      return core.call(op, ...args);
    };
    await restorePrefs(slowLang, local);
    expect(local.getItem("karvex.lang")).toBe("fr");
    expect(local.getItem("karvex.checkUpdates")).toBe("0");
    expect(local.getItem("karvex.showScp")).toBe("1");
    expect(local.getItem("karvex.showTuner")).toBeNull(); // nothing stored: stays absent
    const asked = core.calls.filter((c) => c[0] === "GetUIPref").map((c) => c[1]);
    expect(asked).not.toContain("karvex.showScp");
    expect(asked).toEqual(expect.arrayContaining(FILLED_KEYS.filter((k) => k !== "karvex.showScp")));
    // Nothing is written back: the settings hold these already.
    expect(core.calls.filter((c) => c[0] === "SetUIPref")).toEqual([]);
  });

  it("leaves the language unchosen when neither side has it", async () => {
    const local = new MemoryStorage();
    await restorePrefs(fakeCore({}).call, local);
    expect(local.getItem("karvex.lang")).toBeNull();
  });
});

describe("store preference", () => {
  it("writes local storage, then the settings", async () => {
    const local = new MemoryStorage();
    const core = fakeCore({});
    await storePref("karvex.theme", "high-contrast", core.call, local);
    expect(local.getItem("karvex.theme")).toBe("high-contrast");
    expect(core.calls).toEqual([["SetUIPref", "karvex.theme", "high-contrast"]]);
  });

  it("logs a failed settings write and still keeps the local value", async () => {
    const local = new MemoryStorage();
    const core = fakeCore({}, new Set(["karvex.lang"]));
    await storePref("karvex.lang", "fr", core.call, local);
    expect(local.getItem("karvex.lang")).toBe("fr");
    expect(core.calls[1]).toEqual(["LogUIError", "ui pref", "could not store karvex.lang: settings store not ready", ""]);
  });

  it("still reaches the settings when local storage refuses the write", async () => {
    const refusing: KVStorage = {
      getItem: () => null,
      setItem: () => {
        throw new Error("QuotaExceededError");
      },
    };
    const core = fakeCore({});
    await storePref("karvex.dateFormat", "us", core.call, refusing);
    expect(core.settings["karvex.dateFormat"]).toBe("us");
  });
});
