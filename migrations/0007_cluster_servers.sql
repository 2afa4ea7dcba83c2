-- DX cluster nodes the user keeps.
CREATE TABLE IF NOT EXISTS cluster_servers (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  host TEXT NOT NULL,
  port INTEGER NOT NULL DEFAULT 7300,
  login_override TEXT NOT NULL DEFAULT '',
  password TEXT NOT NULL DEFAULT '',
  init_commands TEXT NOT NULL DEFAULT '',
  enabled INTEGER NOT NULL DEFAULT 1,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE INDEX IF NOT EXISTS idx_cluster_servers_enabled ON cluster_servers (enabled, sort_order);
