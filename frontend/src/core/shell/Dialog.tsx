import * as RD from "@radix-ui/react-dialog";
import type { ReactNode } from "react";

// Radix's own overlay locks the page's scrolling by adding a <style> element,
// which the page's content policy forbids; the frame never scrolls anyway,
// so a plain backdrop does. A click on it (outside the content) closes.

export function Dialog(props: {
  open: boolean;
  onOpenChange(open: boolean): void;
  title: ReactNode;
  /** Shown to assistive technology only when the title is shown some other way. */
  hideTitle?: boolean;
  className?: string;
  children: ReactNode;
}) {
  return (
    <RD.Root open={props.open} onOpenChange={props.onOpenChange}>
      <RD.Portal>
        <div className="fixed inset-0 z-40 bg-black/50" aria-hidden="true" />
        <RD.Content
          aria-describedby={undefined}
          className={`fixed top-1/2 left-1/2 z-50 -translate-x-1/2 -translate-y-1/2 rounded-lg border border-border bg-popover text-popover-foreground shadow-card focus:outline-none ${props.className ?? ""}`}
        >
          <RD.Title className={props.hideTitle ? "sr-only" : "px-5 pt-4 text-base font-semibold"}>{props.title}</RD.Title>
          {props.children}
        </RD.Content>
      </RD.Portal>
    </RD.Root>
  );
}

export const DialogClose = RD.Close;
