-- Stations lose their separate ADIF rig name and gain a transmit power;
-- antennas lose their separate ADIF antenna name: the display name is the
-- ADIF value. Band assignments start over.
--
-- Dropping the old stations table deletes its rows first, and with foreign
-- keys on that delete cascades into the antennas; so the antennas are set
-- aside in a temporary table before the stations are rebuilt.
DROP TABLE IF EXISTS operating_antenna_bands;

CREATE TEMPORARY TABLE operating_antennas_keep AS
  SELECT id, station_id, name, sort_order, created_at, updated_at FROM operating_antennas;

CREATE TABLE operating_stations_new (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  profile_id INTEGER NOT NULL,
  name TEXT NOT NULL,
  tx_pwr REAL,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  FOREIGN KEY (profile_id) REFERENCES station_profiles (id) ON DELETE CASCADE
);
INSERT INTO operating_stations_new (id, profile_id, name, sort_order, created_at, updated_at)
  SELECT id, profile_id, name, sort_order, created_at, updated_at FROM operating_stations;
DROP TABLE operating_stations;
ALTER TABLE operating_stations_new RENAME TO operating_stations;
CREATE INDEX IF NOT EXISTS idx_operating_stations_profile ON operating_stations (profile_id, sort_order);

CREATE TABLE operating_antennas_new (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  station_id INTEGER NOT NULL,
  name TEXT NOT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
  FOREIGN KEY (station_id) REFERENCES operating_stations (id) ON DELETE CASCADE
);
INSERT INTO operating_antennas_new (id, station_id, name, sort_order, created_at, updated_at)
  SELECT id, station_id, name, sort_order, created_at, updated_at FROM operating_antennas_keep
  WHERE station_id IN (SELECT id FROM operating_stations);
DROP TABLE operating_antennas;
DROP TABLE operating_antennas_keep;
ALTER TABLE operating_antennas_new RENAME TO operating_antennas;
CREATE INDEX IF NOT EXISTS idx_operating_antennas_station ON operating_antennas (station_id, sort_order);

CREATE TABLE IF NOT EXISTS operating_antenna_bands (
  antenna_id INTEGER NOT NULL,
  band TEXT NOT NULL,
  is_default INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (antenna_id, band),
  FOREIGN KEY (antenna_id) REFERENCES operating_antennas (id) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS idx_operating_bands_band ON operating_antenna_bands (band, is_default);
