// Asking the core again while it cannot answer yet: right after start the
// settings may not be scoped, and the page must ride that out.

export type Sleep = (ms: number) => Promise<void>;
export const realSleep: Sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * Runs `ask` up to `attempts` times, `intervalMs` apart, until it resolves.
 * Gives its value, or `undefined` when every attempt failed or `stopped()`
 * turned true meanwhile.
 */
export async function askUntilAnswered<T>(
  ask: () => Promise<T>,
  attempts: number,
  intervalMs: number,
  sleep: Sleep = realSleep,
  stopped: () => boolean = () => false,
): Promise<T | undefined> {
  for (let i = 1; i <= attempts && !stopped(); i++) {
    try {
      return await ask();
    } catch {
      if (i < attempts) await sleep(intervalMs);
    }
  }
  return undefined;
}
