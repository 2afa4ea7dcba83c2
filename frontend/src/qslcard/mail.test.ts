import { describe, expect, it } from "vitest";

import { AutoSendQueue, autoJobFrom, type AutoJob } from "./autosend";
import { qslMailPart } from "./mailSettings";
import { chooseJPEG, MAX_CARD_BYTES } from "./raster";

/** A data URL with `n` characters of base64 text (n × 0.75 bytes). */
const ofLength = (n: number) => `data:image/jpeg;base64,${"A".repeat(n)}`;
const FITS = Math.floor(MAX_CARD_BYTES / 0.75);

describe("the mailed card's JPEG", () => {
  it("keeps the first quality that fits in 800 KiB, else 0.5", () => {
    const cases: [Record<number, number>, number][] = [
      [{ 0.9: 500_000 }, 0.9],
      [{ 0.9: FITS + 1, 0.8: FITS }, 0.8],
      [{ 0.9: 3e6, 0.8: 2e6, 0.7: 1.2e6, 0.6: FITS - 5 }, 0.6],
      [{ 0.9: 4e6, 0.8: 3e6, 0.7: 2e6, 0.6: FITS + 1, 0.5: 1.5e6 }, 0.5],
    ];
    for (const [sizes, want] of cases) {
      const asked: number[] = [];
      const got = chooseJPEG((q) => {
        asked.push(q);
        return ofLength(sizes[q] ?? 4);
      });
      expect(got.quality, JSON.stringify(sizes)).toBe(want);
      expect(asked.at(-1)).toBe(want);
      expect(got.base64.startsWith("data:")).toBe(false);
    }
  });
});

describe("automatic cards", () => {
  const job = (qsoId: number): AutoJob => ({ qsoId, templateId: 3, callsign: `K${qsoId}` });

  it("reads the event's payload as written", () => {
    expect(autoJobFrom({ qsoId: 7, templateId: 2, callsign: "EA8/DL1ABC" })).toEqual({ qsoId: 7, templateId: 2, callsign: "EA8/DL1ABC" });
    expect(autoJobFrom({ qso_id: 7, template_id: 2 })).toBeNull();
    expect(autoJobFrom(null)).toBeNull();
  });

  it("runs one job at a time in arrival order, each contact once", async () => {
    const log: string[] = [];
    let release: () => void = () => {};
    const queue = new AutoSendQueue(
      (j) =>
        new Promise<void>((done) => {
          log.push(`start ${j.qsoId}`);
          release = () => {
            log.push(`end ${j.qsoId}`);
            done();
          };
        }),
    );
    expect(queue.offer(job(1))).toBe(true);
    expect(queue.offer(job(1))).toBe(false); // being sent
    expect(queue.offer(job(2))).toBe(true);
    expect(queue.offer(job(2))).toBe(false); // waiting
    expect(log).toEqual(["start 1"]);
    release();
    await Promise.resolve();
    await Promise.resolve();
    expect(log).toEqual(["start 1", "end 1", "start 2"]);
    expect(queue.offer(job(1))).toBe(false); // sent last
    release();
    await queue.idle();
    expect(queue.offer(job(1))).toBe(true); // no longer the last one sent
    release();
    await queue.idle();
    expect(log).toEqual(["start 1", "end 1", "start 2", "end 2", "start 1", "end 1"]);
  });

  it("a failed job does not stop the next", async () => {
    const done: number[] = [];
    const queue = new AutoSendQueue(async (j) => {
      if (j.qsoId === 1) throw new Error("SMTP server not configured");
      done.push(j.qsoId);
    });
    queue.offer(job(1));
    queue.offer(job(2));
    await queue.idle();
    expect(done).toEqual([2]);
  });
});

describe("the card mail's settings", () => {
  it("are saved as the core's record", async () => {
    const calls: unknown[][] = [];
    await qslMailPart.save(async (...a) => calls.push(a), { subject: "", body: "B", auto_send: true });
    expect(calls).toEqual([["QSLSaveEmailTemplates", { subject: "", body: "B", auto_send: true }]]);
  });
});
