import * as DM from "@radix-ui/react-dropdown-menu";
import { Check, ChevronDown } from "lucide-react";

import { useT } from "../i18n/LanguageProvider";
import { shownProfileName } from "./profileName";

export interface ProfileSummary {
  id: number;
  name: string;
  callsign: string;
  my_grid?: string;
  is_active?: boolean;
}

/**
 * The active station profile in the header, and the switch to another one.
 * Without a callsign the button asks for the station to be set up.
 */
export function ProfileSwitcher(props: {
  active: ProfileSummary | null;
  profiles: ProfileSummary[];
  onActivate(id: number): void;
  onManage(): void;
  onSetStation(): void;
}) {
  const t = useT();
  const { active } = props;
  if (!active || !active.callsign) {
    return (
      <button
        type="button"
        onClick={props.onSetStation}
        className="rounded border border-warning-border bg-warning-muted px-2.5 py-1 text-xs font-medium text-warning-muted-foreground"
      >
        {t("nav.setStation")}
      </button>
    );
  }
  return (
    <DM.Root modal={false}>
      <DM.Trigger
        className="flex items-center gap-1.5 rounded border border-border px-2.5 py-1 text-xs outline-none hover:bg-accent data-[state=open]:bg-accent"
        data-testid="profile-switcher"
      >
        <span className="font-mono font-semibold">{active.callsign}</span>
        {active.my_grid && <span className="font-mono text-muted-foreground">{active.my_grid}</span>}
        <ChevronDown size={12} aria-hidden="true" />
      </DM.Trigger>
      <DM.Portal>
        <DM.Content
          align="end"
          sideOffset={6}
          onCloseAutoFocus={(e) => e.preventDefault()}
          className="z-50 min-w-[220px] rounded-md border border-border bg-popover p-1 text-sm text-popover-foreground shadow-card"
        >
          {props.profiles.map((p) => {
            const isActive = p.id === active.id;
            return (
              <DM.Item
                key={p.id}
                disabled={isActive}
                onSelect={() => props.onActivate(p.id)}
                className="flex items-center gap-2 rounded px-2 py-1.5 outline-none data-[highlighted]:bg-accent data-[disabled]:opacity-70"
              >
                <span className="w-3.5">{isActive && <Check size={14} aria-hidden="true" />}</span>
                <span className="font-mono font-semibold">{p.callsign || "—"}</span>
                <span className="text-muted-foreground">{shownProfileName(t, p.name)}</span>
              </DM.Item>
            );
          })}
          <DM.Separator className="my-1 h-px bg-border" />
          <DM.Item onSelect={props.onManage} className="rounded px-2 py-1.5 outline-none data-[highlighted]:bg-accent">
            {t("nav.manageProfiles")}
          </DM.Item>
        </DM.Content>
      </DM.Portal>
    </DM.Root>
  );
}
