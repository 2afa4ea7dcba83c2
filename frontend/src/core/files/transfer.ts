// The browser shell's file dialogs, page side. The core asks for a file
// ("files:open"): the browser's own picker chooses it and it is sent to the
// core beside the page ("files/<id>"), or the dialog is cancelled there. A
// file the core has saved is offered ("files:download") and fetched from the
// same place once, then handed to the browser as a download. The desktop
// window shows its own dialogs and never sends these events.

/** What the core asks for when an operation needs a file. */
export interface OpenAsked {
  id: string;
  /** File-name endings for the picker (".adi"); empty: any file. */
  accept: string[];
  /** Several files may be chosen (a card design's photos). */
  multiple: boolean;
}

/** A saved file the page may fetch once. */
export interface Offered {
  id: string;
  name: string;
}

const ID = /^[0-9a-f]{32}$/;

export function readOpenAsked(payload: unknown): OpenAsked | null {
  const p = (payload ?? {}) as { id?: unknown; accept?: unknown; multiple?: unknown };
  if (typeof p.id !== "string" || !ID.test(p.id)) return null;
  const accept = Array.isArray(p.accept) ? p.accept.filter((a): a is string => typeof a === "string") : [];
  return { id: p.id, accept, multiple: p.multiple === true };
}

export function readOffered(payload: unknown): Offered | null {
  const p = (payload ?? {}) as { id?: unknown; name?: unknown };
  if (typeof p.id !== "string" || !ID.test(p.id)) return null;
  return { id: p.id, name: typeof p.name === "string" && p.name ? p.name : "download" };
}

/** The address of a dialog's file, beside the page (so it carries the access token). */
export function fileURL(id: string): string {
  return `files/${id}`;
}

export type Fetch = (url: string, init?: RequestInit) => Promise<Response>;

/** Outcome of sending a chosen file: sent, or the reason the core gave. */
export type Sent = { ok: true } | { ok: false; status: number; text: string };

/** Sends the chosen file to the core; the body streams from the file. */
export async function sendFile(fetcher: Fetch, id: string, file: Blob & { name: string }, count = 1): Promise<Sent> {
  const res = await fetcher(fileURL(id), {
    method: "POST",
    headers: {
      "X-Karvex-File-Name": encodeURIComponent(file.name),
      // The core answers a choice of several once this many have arrived.
      "X-Karvex-File-Count": String(count),
      "Content-Type": "application/octet-stream",
    },
    body: file,
  });
  if (res.ok) return { ok: true };
  return { ok: false, status: res.status, text: (await res.text().catch(() => "")).trim() };
}

/**
 * Sends the chosen files one after the other, stopping at the first the
 * core refuses; its outcome, or the last success.
 */
export async function sendFiles(fetcher: Fetch, id: string, chosen: (Blob & { name: string })[]): Promise<Sent> {
  let sent: Sent = { ok: true };
  for (const file of chosen) {
    sent = await sendFile(fetcher, id, file, chosen.length);
    if (!sent.ok) break;
  }
  return sent;
}

/** Tells the core the picker was closed without a file. */
export async function cancelFile(fetcher: Fetch, id: string): Promise<void> {
  await fetcher(fileURL(id), { method: "DELETE" }).catch(() => undefined);
}

/**
 * Fetches an offered file and hands it to the browser as a download. False
 * when it is not there (another page of this run took it first).
 */
export async function fetchDownload(
  fetcher: Fetch,
  offer: Offered,
  save: (blob: Blob, name: string) => void,
): Promise<boolean> {
  const res = await fetcher(fileURL(offer.id));
  if (!res.ok) return false;
  save(await res.blob(), offer.name);
  return true;
}

/** The browser's download of a fetched file, under the core's proposed name. */
export function saveBlob(doc: Document, blob: Blob, name: string): void {
  const url = URL.createObjectURL(blob);
  const a = doc.createElement("a");
  a.href = url;
  a.download = name;
  a.rel = "noopener";
  doc.body.appendChild(a);
  a.click();
  a.remove();
  // The download has taken its copy once the click has been handled.
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

// The browser shell's transfer folder: karvex-files-<pid>-<random>, a folder
// per dialog (32 hex digits) and the file under the name the user chose or
// downloads.
const TRANSFER_PATH = /(?:^|[/\\])karvex-files-\d+-[^/\\]+(?:[/\\][0-9a-f]{32})?[/\\]([^/\\]+)$/;

/**
 * A path as a notice shows it: a file that travelled through the browser
 * shell's private transfer folder is named as the user knows it, the file
 * chosen or downloaded; any other path is shown whole.
 */
export function shownPath(path: string): string {
  const m = TRANSFER_PATH.exec(path);
  return m ? m[1] : path;
}
