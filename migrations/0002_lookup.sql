-- Settings (one text value per key) and the cache of callsign look-ups.
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL,
  updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);

CREATE TABLE IF NOT EXISTS callsign_cache (
  callsign TEXT PRIMARY KEY,
  name TEXT,
  qth TEXT,
  country TEXT,
  grid TEXT,
  dxcc INTEGER,
  cqz INTEGER,
  ituz INTEGER,
  cont TEXT,
  source TEXT NOT NULL,
  fetched_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
