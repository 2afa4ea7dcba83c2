// Reading what the core sends, member by member: a member of the wrong type
// reads as empty, so a view never shows "undefined" or NaN for a device
// that answered oddly.

export const isObj = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
export const num = (v: unknown, fallback = 0) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);
export const str = (v: unknown) => (typeof v === "string" ? v : "");
/** A text member left out when empty. */
export const opt = (v: unknown) => (typeof v === "string" && v !== "" ? v : undefined);
export const flag = (v: unknown) => v === true;
