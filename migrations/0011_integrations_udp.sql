-- UDP links to and from other station programs.
CREATE TABLE IF NOT EXISTS integrations_udp (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  direction TEXT NOT NULL CHECK (direction IN ('inbound', 'outbound')),
  name TEXT NOT NULL,
  port INTEGER NOT NULL,
  service_type TEXT NOT NULL,
  multicast INTEGER NOT NULL DEFAULT 0,
  multicast_group TEXT NOT NULL DEFAULT '',
  destination_ip TEXT NOT NULL DEFAULT '',
  enabled INTEGER NOT NULL DEFAULT 1,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE INDEX IF NOT EXISTS idx_integrations_udp_dir ON integrations_udp (direction, enabled, sort_order);
