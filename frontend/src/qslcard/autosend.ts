// The page's side of automatic card mail: each "qsl:autosend" becomes a job,
// and the jobs run one at a time in arrival order. A contact already being
// sent, the one sent last, or one already waiting is not queued again, so
// two events for one contact give one mail.

export interface AutoJob {
  qsoId: number;
  templateId: number;
  callsign: string;
}

/** The event's payload as a job; null when it is not one. */
export function autoJobFrom(payload: unknown): AutoJob | null {
  if (!payload || typeof payload !== "object") return null;
  const p = payload as Record<string, unknown>;
  const qsoId = Number(p.qsoId);
  const templateId = Number(p.templateId);
  if (!Number.isInteger(qsoId) || qsoId <= 0 || !Number.isInteger(templateId)) return null;
  return { qsoId, templateId, callsign: String(p.callsign ?? "") };
}

export class AutoSendQueue {
  private waiting: AutoJob[] = [];
  private current: number | null = null;
  private last: number | null = null;
  private running: Promise<void> | null = null;

  /** `run` does one job and settles when it is done, failed or not. */
  constructor(private readonly run: (job: AutoJob) => Promise<void>) {}

  /** Queues a job; false when its contact is being sent, was sent last or waits already. */
  offer(job: AutoJob): boolean {
    if (job.qsoId === this.current || job.qsoId === this.last) return false;
    if (this.waiting.some((w) => w.qsoId === job.qsoId)) return false;
    this.waiting.push(job);
    if (!this.running) this.running = this.drain();
    return true;
  }

  /** Settles once every job queued so far has run (tests). */
  idle(): Promise<void> {
    return this.running ?? Promise.resolve();
  }

  private async drain(): Promise<void> {
    for (let job = this.waiting.shift(); job; job = this.waiting.shift()) {
      this.current = job.qsoId;
      try {
        await this.run(job);
      } catch {
        // `run` reports its own failures; the next job still runs.
      }
      this.last = job.qsoId;
      this.current = null;
    }
    this.running = null;
  }
}
