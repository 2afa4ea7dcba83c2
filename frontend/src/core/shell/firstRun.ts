// The first-run station form: what it needs before it may be confirmed, and
// how its fields become the active profile.

export interface StationForm {
  callsign: string;
  locator: string;
  operator: string;
  owner: string;
  opName: string;
}

export const EMPTY_STATION_FORM: StationForm = { callsign: "", locator: "", operator: "", owner: "", opName: "" };

/** A callsign shorter than 3 or a locator shorter than 4 (trimmed) cannot be right. */
export function canConfirmStation(form: Pick<StationForm, "callsign" | "locator">): boolean {
  return form.callsign.trim().length >= 3 && form.locator.trim().length >= 4;
}

/**
 * The active profile with the form's station filled in. The operator and
 * the owner default to the station's own callsign: on a first start they
 * are nearly always the same person.
 */
export function profileFromForm<P extends object>(profile: P, form: StationForm): P & {
  callsign: string;
  my_grid: string;
  operator: string;
  owner_callsign: string;
  op_name: string;
} {
  const callsign = form.callsign.trim().toUpperCase();
  return {
    ...profile,
    callsign,
    my_grid: form.locator.trim().toUpperCase(),
    operator: form.operator.trim().toUpperCase() || callsign,
    owner_callsign: form.owner.trim().toUpperCase() || callsign,
    op_name: form.opName.trim(),
  };
}
