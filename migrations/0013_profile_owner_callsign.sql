-- The callsign of the station's legal owner (ADIF STATION_OWNER).
ALTER TABLE station_profiles ADD COLUMN owner_callsign TEXT NOT NULL DEFAULT '';
