-- The picture a look-up service gives for a callsign.
ALTER TABLE callsign_cache ADD COLUMN image_url TEXT;
