import { describe, expect, it } from "vitest";

import { askUntilAnswered } from "./retry";

describe("asking until the core answers", () => {
  const noSleep = async () => {};

  it("gives the first answer after failures, and nothing once the attempts are spent", async () => {
    let n = 0;
    const flaky = async () => {
      if (++n < 5) throw new Error("settings store not ready");
      return "light-sage";
    };
    const slept: number[] = [];
    expect(await askUntilAnswered(flaky, 120, 300, async (ms) => void slept.push(ms))).toBe("light-sage");
    expect(slept).toEqual([300, 300, 300, 300]);

    let tries = 0;
    const never = async () => {
      tries++;
      throw new Error("settings store not ready");
    };
    expect(await askUntilAnswered(never, 120, 300, noSleep)).toBeUndefined();
    expect(tries).toBe(120);
  });

  it("stops asking once told to", async () => {
    let tries = 0;
    let stop = false;
    const ask = async () => {
      if (++tries === 3) stop = true;
      throw new Error("no");
    };
    expect(await askUntilAnswered(ask, 120, 300, noSleep, () => stop)).toBeUndefined();
    expect(tries).toBe(3);
  });
});
