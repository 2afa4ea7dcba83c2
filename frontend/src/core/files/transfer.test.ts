import { describe, expect, it } from "vitest";

import { fetchDownload, readOffered, readOpenAsked, sendFile, sendFiles, shownPath, type Fetch } from "./transfer";

const ID = "0123456789abcdef0123456789abcdef";

function recorder(status: number, body = "") {
  const seen: { url: string; init?: RequestInit }[] = [];
  const fetcher: Fetch = async (url, init) => {
    seen.push({ url, init });
    return new Response(status === 204 ? null : body, { status });
  };
  return { seen, fetcher };
}

describe("the browser shell's file dialogs", () => {
  it("take only ids the core makes, so no event can point the page elsewhere", () => {
    expect(readOpenAsked({ id: ID, accept: [".adi", 3] })).toEqual({ id: ID, accept: [".adi"], multiple: false });
    expect(readOpenAsked({ id: ID, multiple: true })).toEqual({ id: ID, accept: [], multiple: true });
    expect(readOpenAsked({ id: ID, multiple: "yes" })?.multiple).toBe(false);
    for (const id of ["../ws", `${ID}/x`, ID.toUpperCase(), "", 12]) {
      expect(readOpenAsked({ id }), String(id)).toBeNull();
      expect(readOffered({ id, name: "x" }), String(id)).toBeNull();
    }
    expect(readOffered({ id: ID, name: "" })).toEqual({ id: ID, name: "download" });
  });

  it("sends the chosen file beside the page with its name encoded, and reports a refusal", async () => {
    const ok = recorder(200);
    const file = new File(["<eoh>"], "Journal été/2024.adi");
    expect(await sendFile(ok.fetcher, ID, file)).toEqual({ ok: true });
    expect(ok.seen[0].url).toBe(`files/${ID}`);
    expect(ok.seen[0].init?.method).toBe("POST");
    expect((ok.seen[0].init?.headers as Record<string, string>)["X-Karvex-File-Name"]).toBe(
      "Journal%20%C3%A9t%C3%A9%2F2024.adi",
    );
    expect(ok.seen[0].init?.body).toBe(file);

    const big = recorder(413, "file too large (at most 64 MiB)\n");
    expect(await sendFile(big.fetcher, ID, file)).toEqual({ ok: false, status: 413, text: "file too large (at most 64 MiB)" });
  });

  it("sends several chosen files one by one, each saying how many come, and stops at a refusal", async () => {
    const files = ["a.jpg", "b.jpg", "c.jpg"].map((n) => new File(["x"], n));
    const ok = recorder(200);
    expect(await sendFiles(ok.fetcher, ID, files)).toEqual({ ok: true });
    expect(ok.seen.map((s) => (s.init?.headers as Record<string, string>)["X-Karvex-File-Name"])).toEqual(["a.jpg", "b.jpg", "c.jpg"]);
    expect(ok.seen.every((s) => (s.init?.headers as Record<string, string>)["X-Karvex-File-Count"] === "3")).toBe(true);

    const refused = recorder(413, "too many files (at most 16)");
    expect(await sendFiles(refused.fetcher, ID, files)).toEqual({ ok: false, status: 413, text: "too many files (at most 16)" });
    expect(refused.seen).toHaveLength(1);
  });

  it("hands an offered file to the browser once it is fetched, and nothing when it is gone", async () => {
    const saved: [string, string][] = [];
    const here = recorder(200, "<eoh>\n");
    expect(await fetchDownload(here.fetcher, { id: ID, name: "log.adi" }, async (blob, name) => saved.push([await blob.text(), name]))).toBe(true);
    expect(here.seen[0].url).toBe(`files/${ID}`);
    const gone = recorder(404, "not found");
    expect(await fetchDownload(gone.fetcher, { id: ID, name: "log.adi" }, () => saved.push(["", ""]))).toBe(false);
    await Promise.resolve();
    expect(saved).toEqual([["<eoh>\n", "log.adi"]]);
  });
});

describe("a path as a notice shows it", () => {
  it.each([
    ["/tmp/karvex-files-4242-Ab12Cd/0123456789abcdef0123456789abcdef/log5.adi", "log5.adi"],
    ["/tmp/karvex-files-4242-Ab12Cd/log5.adi", "log5.adi"],
    ["C:\\Temp\\karvex-files-7-xyz\\0123456789abcdef0123456789abcdef\\awards.json", "awards.json"],
    ["/home/op/logs/log5.adi", "/home/op/logs/log5.adi"],
    ["/home/op/karvex-files-notes/log5.adi", "/home/op/karvex-files-notes/log5.adi"],
    ["", ""],
  ])("%s → %s", (path, shown) => {
    expect(shownPath(path)).toBe(shown);
  });
});
