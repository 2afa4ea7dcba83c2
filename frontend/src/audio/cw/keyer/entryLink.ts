// Between the entry strip and the CW keyer panel: the panel reads the
// contact being entered for its placeholders and logs it at a macro's log
// mark; the strip tells the panel of a callsign typed and asks it whether
// Enter fires a macro (ESM). Either side may be missing.

/** What the placeholders read of the entry strip. */
export interface EntrySnapshot {
  callsign: string;
  mode: string;
  rst_sent: string;
  rst_rcvd: string;
  name: string;
  my_rig: string;
  my_antenna: string;
  srx: string;
  stx: string;
}

export interface EntrySide {
  read(): EntrySnapshot;
  /** The strip's Log action (it refuses an empty callsign itself). */
  log(): Promise<void>;
  focusRstSent(): void;
}

export interface KeyerSide {
  callsignChanged(before: string, after: string): void;
  /** Enter in a field of the strip; true when the keyer took it. */
  enter(field: string, entry: EntrySnapshot): boolean;
}

let entry: EntrySide | null = null;
let keyer: KeyerSide | null = null;

export function connectEntry(side: EntrySide): () => void {
  entry = side;
  return () => {
    if (entry === side) entry = null;
  };
}

export function connectKeyer(side: KeyerSide): () => void {
  keyer = side;
  return () => {
    if (keyer === side) keyer = null;
  };
}

export function entrySide(): EntrySide | null {
  return entry;
}

export function tellCallsignChanged(before: string, after: string): void {
  keyer?.callsignChanged(before, after);
}

export function keyerTakesEnter(field: string, snapshot: EntrySnapshot): boolean {
  return keyer?.enter(field, snapshot) ?? false;
}
