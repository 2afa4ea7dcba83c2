import { describe, expect, it } from "vitest";

import { LatestSaver, launchLine, nameFromPath, newId, programFromPath } from "./autostart";

describe("autostart section", () => {
  it("names a new entry after its program", () => {
    expect(nameFromPath("C:\\Programs\\WSJT-X\\bin\\wsjtx.EXE")).toBe("wsjtx");
    expect(nameFromPath("/opt/tools/start-rotor.cmd")).toBe("start-rotor");
    expect(nameFromPath("/usr/bin/fldigi")).toBe("fldigi");
    expect(nameFromPath("/opt/a.exe.sh")).toBe("a.exe.sh");
    expect(programFromPath("/usr/bin/fldigi", "x")).toEqual({ id: "x", name: "fldigi", path: "/usr/bin/fldigi", args: "", enabled: true });
  });

  it("makes ids with or without the crypto service", () => {
    expect(newId({ randomUUID: () => "u-1" })).toBe("u-1");
    expect(newId({})).toMatch(/^\d+-[0-9a-z]+$/);
  });

  it("words the launch outcome", () => {
    const r = (status: string, message = "") => ({ id: "1", name: "n", status, message });
    expect(launchLine(r("launched", "started x"))).toEqual({ key: "autostart.launched" });
    expect(launchLine(r("already_running"))).toEqual({ key: "autostart.alreadyRunning" });
    expect(launchLine(r("missing", "executable not found: /x"))).toEqual({ key: "autostart.missing" });
    expect(launchLine(r("error", "Permission denied"))).toEqual({ text: "Permission denied" });
    expect(launchLine(r("odd"))).toEqual({ text: "odd" });
    expect(launchLine(null)).toEqual({ key: "autostart.done" });
  });
});

describe("latest saver", () => {
  it("stores one list at a time and ends with the newest", async () => {
    const stored: number[] = [];
    const releases: (() => void)[] = [];
    const outcomes: (unknown | null)[] = [];
    const saver = new LatestSaver<number>(
      (v) =>
        new Promise<void>((resolve) => {
          stored.push(v);
          releases.push(resolve);
        }),
      (err) => outcomes.push(err),
    );
    saver.push(1);
    saver.push(2);
    saver.push(3);
    expect(stored).toEqual([1]);
    releases[0]();
    await new Promise((r) => setTimeout(r, 0));
    expect(stored).toEqual([1, 3]);
    releases[1]();
    await new Promise((r) => setTimeout(r, 0));
    expect(outcomes).toEqual([null, null]);
  });
});
