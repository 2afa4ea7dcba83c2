-- The profile's own logbook connection, a JSON document; empty: the default logbook.
ALTER TABLE station_profiles ADD COLUMN db_config TEXT NOT NULL DEFAULT '';
