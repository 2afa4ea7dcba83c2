-- karvex:rewrites-data
-- Callsigns are stored trimmed and in upper case, so that look-ups compare the
-- column itself and can use idx_qso_callsign. The rows are compared byte for
-- byte (HEX) because a MySQL collation would find 'dl1abc' equal to 'DL1ABC'.
UPDATE qso SET callsign = UPPER(TRIM(callsign))
  WHERE HEX(callsign) <> HEX(UPPER(TRIM(callsign)));
