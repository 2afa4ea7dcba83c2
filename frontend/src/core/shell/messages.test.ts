import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { Messages } from "./messages";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("message area", () => {
  it("shows toasts one at a time for 3 s each", () => {
    const m = new Messages();
    m.toast("first");
    m.toast("second");
    expect(m.view()).toMatchObject({ kind: "toast", text: "first" });
    vi.advanceTimersByTime(2999);
    expect(m.view().text).toBe("first");
    vi.advanceTimersByTime(1);
    expect(m.view().text).toBe("second");
    vi.advanceTimersByTime(3000);
    expect(m.view().kind).toBeNull();
  });

  it("puts the status line first and clears it after 6 s unless opened", () => {
    const m = new Messages();
    m.toast("toast");
    m.setStatus("cty.dat refresh failed: timeout");
    expect(m.view()).toMatchObject({ kind: "status", text: "cty.dat refresh failed: timeout" });
    vi.advanceTimersByTime(6000);
    // The toast it covered was not seen yet: it gets its 3 s now.
    expect(m.view()).toMatchObject({ kind: "toast", text: "toast" });
    vi.advanceTimersByTime(3000);
    expect(m.view().kind).toBeNull();

    m.setStatus("cty.dat refreshed — 346 entities loaded", 4000);
    vi.advanceTimersByTime(3999);
    expect(m.view()).toMatchObject({ kind: "status", text: "cty.dat refreshed — 346 entities loaded" });
    vi.advanceTimersByTime(1);
    expect(m.view().kind).toBeNull();

    m.setStatus("Reference download failed: 404");
    vi.advanceTimersByTime(2000);
    m.expand();
    vi.advanceTimersByTime(60_000);
    expect(m.view()).toMatchObject({ kind: "status", expanded: true });
    m.dismiss();
    expect(m.view().kind).toBeNull();
  });

  it("never lets a toast go by unseen behind the status line", () => {
    const m = new Messages();
    // An error, then the toast, then another error while the toast shows.
    m.setStatus("query qso: Can't connect to server");
    m.toast("QSO saved locally");
    vi.advanceTimersByTime(5000);
    expect(m.view().kind).toBe("status");
    m.dismiss();
    expect(m.view()).toMatchObject({ kind: "toast", text: "QSO saved locally" });
    vi.advanceTimersByTime(2000);
    m.setStatus("query qso: Can't connect to server");
    vi.advanceTimersByTime(6000);
    // Back after the error, with its whole time again.
    expect(m.view()).toMatchObject({ kind: "toast", text: "QSO saved locally" });
    vi.advanceTimersByTime(2999);
    expect(m.view().text).toBe("QSO saved locally");
    vi.advanceTimersByTime(1);
    expect(m.view().kind).toBeNull();
  });

  it("the cross skips to the next toast; an opened toast waits", () => {
    const m = new Messages();
    const seen: string[] = [];
    m.subscribe(() => seen.push(m.view().text));
    m.toast("a");
    m.toast("b");
    m.dismiss();
    expect(m.view().text).toBe("b");
    m.expand();
    vi.advanceTimersByTime(10_000);
    expect(m.view()).toMatchObject({ text: "b", expanded: true });
    m.dismiss();
    expect(m.view().kind).toBeNull();
    expect(seen).toContain("b");
  });
});
