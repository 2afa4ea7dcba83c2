/** The program's version, the same text as the core's. */
export const VERSION = "0.22.6";
