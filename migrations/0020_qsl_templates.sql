-- QSL card designs; a template without a profile is shared by all.
CREATE TABLE IF NOT EXISTS qsl_templates (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  profile_id INTEGER REFERENCES station_profiles (id) ON DELETE SET NULL,
  json TEXT NOT NULL,
  is_default INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
