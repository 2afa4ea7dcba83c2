import { describe, expect, it } from "vitest";

import { emailPart, portDigits, portValue, sendRecordings, type EmailSettings } from "./model";

describe("the port field", () => {
  it.each([
    ["", 587],
    ["0", 587],
    ["25", 25],
    ["65535", 65535],
    ["65536", 587],
    ["99999", 587],
  ])("%j saves as %d", (text, want) => expect(portValue(text)).toBe(want));

  it("keeps digits only, at most five", () => {
    expect(portDigits("a5-8x7")).toBe("587");
    expect(portDigits("1234567")).toBe("12345");
  });

  it("saves the record with the port brought into range", async () => {
    const calls: unknown[][] = [];
    const s = { smtp_port: 0, smtp_host: "h" } as EmailSettings;
    await emailPart.save(async (...args) => void calls.push(args), s);
    expect(calls).toEqual([["SaveEmailSettings", { smtp_port: 587, smtp_host: "h" }]]);
  });
});

describe("a run of recording mails", () => {
  it("goes on after a failure and keeps the first error", async () => {
    const asked: number[] = [];
    const run = await sendRecordings(
      [1, 2, 3, 4],
      async (id) => {
        asked.push(id);
        if (id === 2) throw new Error("no e-mail address for DL1ABC");
        if (id === 4) throw new Error("recording file missing: x.wav");
      },
      (e) => (e as Error).message,
    );
    expect(asked).toEqual([1, 2, 3, 4]);
    expect(run).toEqual({ sent: 2, failed: 2, firstError: "no e-mail address for DL1ABC" });
  });
});
