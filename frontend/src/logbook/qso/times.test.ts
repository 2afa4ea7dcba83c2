import { describe, expect, it } from "vitest";

import { badMinuteField, fromMinuteField } from "./times";

describe("date-time fields", () => {
  it("send the minute typed, and nothing for a time that does not exist", () => {
    const cases: [string, string | null, boolean][] = [
      ["2026-07-30T14:25", "2026-07-30T14:25:00Z", false],
      ["2026-07-30 14:25", "2026-07-30T14:25:00Z", false],
      ["", null, false], // none set: fine, the caller takes its own time
      ["2026-13-01T10:00", null, true],
      ["2026-02-30T10:00", null, true],
      ["2026-07-30T25:00", null, true],
      ["30-07-2026 14:25", null, true], // a display form the field did not read
    ];
    for (const [field, sent, bad] of cases) {
      expect(fromMinuteField(field), field).toBe(sent);
      expect(badMinuteField(field), field).toBe(bad);
    }
  });
});
