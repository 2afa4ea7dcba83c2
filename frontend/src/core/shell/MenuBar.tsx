import * as M from "@radix-ui/react-menubar";

import type { Menu, MenuAction } from "./menus";

// The menu bar in the title bar. While one menu is open, moving onto another
// title opens that one; choosing an entry closes the menu and runs it, and
// the focus stays where the user was working rather than on the title.
// An entry that nothing in the page can carry out yet (`available` says no)
// is drawn disabled; asked each time a menu opens, so that it comes alive as
// soon as its view is there; its title says why it cannot be chosen.
export function MenuBar({
  menus,
  onAction,
  available = () => true,
  unavailableTitle,
}: {
  menus: Menu[];
  onAction(action: MenuAction): void;
  available?(action: MenuAction): boolean;
  unavailableTitle?: string;
}) {
  return (
    <M.Root className="flex items-center" data-no-drag>
      {menus.map((menu) => (
        <M.Menu key={menu.id} value={menu.id}>
          <M.Trigger className="rounded px-2.5 py-1 text-sm text-foreground/90 outline-none hover:bg-accent data-[state=open]:bg-accent">
            {menu.label}
          </M.Trigger>
          <M.Portal>
            <M.Content
              align="start"
              sideOffset={6}
              onCloseAutoFocus={(e) => e.preventDefault()}
              className="z-50 min-w-[240px] rounded-md border border-border bg-popover p-1 text-sm text-popover-foreground shadow-card"
            >
              {menu.entries.map((entry, i) =>
                entry.type === "separator" ? (
                  <M.Separator key={`sep-${i}`} className="my-1 h-px bg-border" />
                ) : (
                  <M.Item
                    key={entry.action}
                    disabled={entry.disabled || !available(entry.action)}
                    title={available(entry.action) ? undefined : unavailableTitle}
                    onSelect={() => onAction(entry.action)}
                    data-action={entry.action}
                    className={`flex cursor-default items-center justify-between gap-6 rounded px-2.5 py-1.5 outline-none select-none data-[disabled]:opacity-45 data-[highlighted]:bg-accent ${
                      entry.warning ? "text-warning" : ""
                    }`}
                  >
                    <span className="whitespace-pre">{entry.label}</span>
                    {entry.shortcut && <span className="text-xs text-muted-foreground">{entry.shortcut}</span>}
                  </M.Item>
                ),
              )}
            </M.Content>
          </M.Portal>
        </M.Menu>
      ))}
    </M.Root>
  );
}
