// The UDP links as the page edits them: the record the core stores, the
// services with their defaults and labels, and the texts of a row.

export type Direction = "inbound" | "outbound";

export interface UDPLink {
  id: number;
  direction: Direction;
  name: string;
  port: number;
  service_type: string;
  multicast: boolean;
  multicast_group: string;
  destination_ip: string;
  enabled: boolean;
  sort_order: number;
  listen_all: boolean;
  allowed_senders: string;
}

interface ServiceInfo {
  type: string;
  direction: Direction;
  label: string;
  port: number;
  multicast?: boolean;
  group?: string;
  destination?: string;
}

/** The services the core acts on, in the order the editor offers them. */
export const SERVICES: readonly ServiceInfo[] = [
  { type: "wsjt", direction: "inbound", label: "WSJT-X / JTDX / MSHV", port: 2237, multicast: true, group: "224.0.0.1" },
  { type: "adif", direction: "inbound", label: "ADIF message (JTAlert, GridTracker)", port: 2333, multicast: false },
  { type: "n1mm", direction: "inbound", label: "N1MM Logger+ (contest XML)", port: 12060, multicast: false },
  { type: "remote_call", direction: "inbound", label: "Remote callsign (DXHunter, custom)", port: 12090, multicast: false },
  { type: "db_updated", direction: "outbound", label: "ADIF Message", port: 2333, destination: "127.0.0.1" },
  { type: "pstrotator_freq", direction: "outbound", label: "PstRotator frequency", port: 12040, destination: "127.0.0.1" },
  { type: "n1mm_radioinfo", direction: "outbound", label: "N1MM RadioInfo (freq + mode)", port: 12060, destination: "127.0.0.1" },
];

export function servicesOf(direction: Direction): readonly ServiceInfo[] {
  return SERVICES.filter((s) => s.direction === direction);
}

/** The label of a service type; a type the page does not know shows as itself. */
export function serviceLabel(type: string): string {
  return SERVICES.find((s) => s.type === type)?.label ?? type;
}

/** withServiceDefaults: the link with the port, multicast and destination of its (new) service. */
export function withServiceDefaults(link: UDPLink, type: string): UDPLink {
  const s = SERVICES.find((x) => x.type === type);
  if (!s) return { ...link, service_type: type };
  return {
    ...link,
    service_type: type,
    port: s.port,
    multicast: s.multicast ?? false,
    multicast_group: s.group ?? "",
    destination_ip: s.destination ?? "",
  };
}

/** A new link of a direction: its first service's defaults, placed after the rows there are. */
export function newLink(direction: Direction, links: readonly UDPLink[]): UDPLink {
  const blank: UDPLink = {
    id: 0,
    direction,
    name: "",
    port: 0,
    service_type: "",
    multicast: false,
    multicast_group: "",
    destination_ip: "",
    enabled: true,
    sort_order: links.filter((l) => l.direction === direction).length,
    listen_all: false,
    allowed_senders: "",
  };
  return withServiceDefaults(blank, servicesOf(direction)[0].type);
}

/** The address column: "multicast group:port", "→ destination:port" or ":port". */
export function addressText(link: UDPLink): string {
  if (link.direction === "inbound" && link.multicast) return `multicast ${link.multicast_group}:${link.port}`;
  if (link.direction === "outbound") return `→ ${link.destination_ip || "127.0.0.1"}:${link.port}`;
  return `:${link.port}`;
}

/** A port typed into the editor: a whole number from 1 to 65535, else 0. */
export function parsePort(text: string): number {
  if (!/^\s*\d+\s*$/.test(text)) return 0;
  const n = Number(text);
  return n >= 1 && n <= 65535 ? n : 0;
}

/** Save stays off while the name is blank or the port is 0. */
export function canSave(link: UDPLink): boolean {
  return link.name.trim() !== "" && link.port !== 0;
}

/** What "Reload all" shows: the core's texts joined by " • ". */
export function reloadSummary(texts: unknown): string {
  return Array.isArray(texts) ? texts.map(String).join(" • ") : "";
}
