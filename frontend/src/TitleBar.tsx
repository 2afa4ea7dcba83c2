import { useCallback, useEffect, useState, type MouseEvent, type ReactNode } from "react";

import { call } from "./bridge";

// Elements inside the title bar that keep their own mouse behaviour instead of
// moving the window.
const NOT_DRAGGABLE = "button, a, input, select, textarea, [role='menu'], [role='menubar'], [role='menuitem'], [data-no-drag]";

function WindowButton(props: { title: string; onClick: () => void; danger?: boolean; children: ReactNode }) {
  return (
    <button
      type="button"
      title={props.title}
      aria-label={props.title}
      onClick={props.onClick}
      className={`flex h-12 w-11 items-center justify-center text-muted hover:text-fg ${
        props.danger ? "hover:bg-danger hover:text-white" : "hover:bg-white/10"
      }`}
    >
      <svg width="10" height="10" viewBox="0 0 10 10" fill="none" stroke="currentColor" strokeWidth="1.2" aria-hidden="true">
        {props.children}
      </svg>
    </button>
  );
}

/**
 * The window has no system frame, so the page draws its own title bar: the
 * whole row moves the window, a double click toggles maximised.
 */
export function TitleBar() {
  const [maximised, setMaximised] = useState(false);

  const readMaximised = useCallback(() => {
    void call("WindowIsMaximised").then((m: unknown) => setMaximised(m === true));
  }, []);

  useEffect(readMaximised, [readMaximised]);

  const toggleMaximise = useCallback(() => {
    void call("WindowToggleMaximise").then(() => setTimeout(readMaximised, 150));
  }, [readMaximised]);

  const onMouseDown = (e: MouseEvent<HTMLElement>) => {
    if (e.button !== 0) return;
    if ((e.target as Element).closest(NOT_DRAGGABLE)) return;
    // A window drag takes the pointer, so the second press of a double click
    // is the one that still arrives here.
    if (e.detail >= 2) toggleMaximise();
    else void call("WindowStartDrag");
  };

  return (
    <header
      className="flex h-12 shrink-0 items-center gap-2 border-b border-line bg-panel pl-4 select-none"
      onMouseDown={onMouseDown}
    >
      <span className="h-2.5 w-2.5 rounded-full bg-accent" aria-hidden="true" />
      <h1 className="text-sm font-semibold tracking-wide">Karvex</h1>
      <div className="flex-1" />
      <WindowButton title="Minimise" onClick={() => void call("WindowMinimise")}>
        <path d="M1 5.5h8" />
      </WindowButton>
      <WindowButton title={maximised ? "Restore" : "Maximise"} onClick={toggleMaximise}>
        {maximised ? <path d="M1.5 3h5.5v5.5H1.5zM3 3V1.5h5.5V7H7" /> : <path d="M1.5 1.5h7v7h-7z" />}
      </WindowButton>
      <WindowButton title="Close" danger onClick={() => void call("WindowQuit")}>
        <path d="M1.5 1.5l7 7M8.5 1.5l-7 7" />
      </WindowButton>
    </header>
  );
}
