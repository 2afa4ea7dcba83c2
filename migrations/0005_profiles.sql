-- Station profiles: the station's identity and place, one row per profile;
-- exactly one is active.
CREATE TABLE IF NOT EXISTS station_profiles (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  callsign TEXT NOT NULL DEFAULT '',
  operator TEXT NOT NULL DEFAULT '',
  my_grid TEXT NOT NULL DEFAULT '',
  my_country TEXT NOT NULL DEFAULT '',
  my_state TEXT NOT NULL DEFAULT '',
  my_cnty TEXT NOT NULL DEFAULT '',
  my_street TEXT NOT NULL DEFAULT '',
  my_city TEXT NOT NULL DEFAULT '',
  my_postal_code TEXT NOT NULL DEFAULT '',
  my_sota_ref TEXT NOT NULL DEFAULT '',
  my_pota_ref TEXT NOT NULL DEFAULT '',
  my_rig TEXT NOT NULL DEFAULT '',
  my_antenna TEXT NOT NULL DEFAULT '',
  tx_pwr REAL,
  is_active INTEGER NOT NULL DEFAULT 0,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE INDEX IF NOT EXISTS idx_station_profiles_active ON station_profiles (is_active);
