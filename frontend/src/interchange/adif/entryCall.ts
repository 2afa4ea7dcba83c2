// Calls that other programs put into the entry strip's callsign field (UDP
// call events): the strip listens here, so the events need no hold on its
// form.
export type EntryCallRequest = { kind: "call"; call: string; service: string } | { kind: "clear" };

type Listener = (r: EntryCallRequest) => void;
const listeners = new Set<Listener>();

export function onEntryCallRequest(fn: Listener): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

export function requestEntryCall(r: EntryCallRequest): void {
  for (const l of [...listeners]) l(r);
}
