-- More of what a callsign look-up returns.
ALTER TABLE callsign_cache ADD COLUMN address TEXT;
ALTER TABLE callsign_cache ADD COLUMN state TEXT;
ALTER TABLE callsign_cache ADD COLUMN cnty TEXT;
ALTER TABLE callsign_cache ADD COLUMN lat REAL;
ALTER TABLE callsign_cache ADD COLUMN lon REAL;
ALTER TABLE callsign_cache ADD COLUMN email TEXT;
ALTER TABLE callsign_cache ADD COLUMN qsl_via TEXT;
