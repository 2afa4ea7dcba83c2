-- The operator's name, beside the operator's callsign.
ALTER TABLE station_profiles ADD COLUMN op_name TEXT NOT NULL DEFAULT '';
