import { describe, expect, it } from "vitest";

import { checkOutcome, checksEnabled, clampPercent, UpdateBanner, type UpdateInfo } from "./update";

const found: UpdateInfo = {
  current: "0.22.6",
  latest: "0.23.0",
  available: true,
  url: "https://example.org/r",
  download_url: "https://example.org/k.exe",
};

describe("update banner", () => {
  it("opens for an available release with a version, and only then", () => {
    const b = new UpdateBanner();
    b.found({ ...found, available: false });
    b.found({ ...found, latest: "" });
    b.found(null);
    expect(b.store.get().phase).toBe("closed");
    b.found(found);
    expect(b.store.get()).toMatchObject({ phase: "open", latest: "0.23.0", downloadUrl: "https://example.org/k.exe" });
    b.close();
    expect(b.store.get().phase).toBe("closed");
    b.found(found);
    expect(b.store.get().phase).toBe("open");
  });

  it("installs, shows a failure with its text, and retries", async () => {
    const b = new UpdateBanner();
    b.found(found);
    const asked: string[] = [];
    let release: () => void = () => {};
    const running = b.install(
      (url) => {
        asked.push(url);
        return new Promise<void>((resolve) => (release = resolve));
      },
      String,
    );
    expect(b.store.get()).toMatchObject({ phase: "installing", percent: 0 });
    b.close(); // the cross is hidden while installing; closing does nothing
    b.found({ ...found, latest: "0.24.0" });
    expect(b.store.get()).toMatchObject({ phase: "installing", latest: "0.23.0" });
    b.progress(42.4);
    expect(b.store.get().percent).toBe(42);
    release();
    await running;
    expect(asked).toEqual(["https://example.org/k.exe"]);

    const b2 = new UpdateBanner();
    b2.found(found);
    await b2.install(() => Promise.reject(new Error("download: HTTP 404")), (e) => (e as Error).message);
    expect(b2.store.get()).toMatchObject({ phase: "failed", error: "download: HTTP 404" });
    await b2.install(() => Promise.resolve(), String);
    expect(b2.store.get()).toMatchObject({ phase: "installing", error: "" });
  });

  it("tells About's outcomes apart: no feed and a failed check are not up to date", () => {
    const base = { current: "1.0", latest: "", available: false, url: "", download_url: "" };
    const cases: [UpdateInfo | null, string][] = [
      [{ ...base, feed_configured: false }, "noFeed"],
      [{ ...base, feed_configured: true }, "failed"],
      [null, "failed"],
      [{ ...base, latest: "1.0", feed_configured: true }, "current"],
      [{ ...base, latest: "1.1", available: true, feed_configured: true }, "available"],
    ];
    for (const [info, want] of cases) expect(checkOutcome(info), JSON.stringify(info)).toBe(want);
  });

  it("clamps progress and reads the General switch", () => {
    expect([clampPercent(-5), clampPercent(150), clampPercent("50"), clampPercent(null), clampPercent(NaN), clampPercent(7)]).toEqual([
      0, 100, 0, 0, 0, 7,
    ]);
    expect([checksEnabled(null), checksEnabled("1"), checksEnabled("0")]).toEqual([true, true, false]);
  });
});
