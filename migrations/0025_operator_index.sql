-- The live status asks for the newest contact of the station's operator;
-- without an index on the operator that question reads the whole log.
CREATE INDEX IF NOT EXISTS idx_qso_operator ON qso (operator);
