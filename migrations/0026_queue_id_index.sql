-- A replay of the outbox asks, for each parked contact, whether the logbook
-- already holds it under its queue id (extras key APP_KARVEX_QUEUEID). The id
-- is read into a virtual column so that it can be indexed; extras that are
-- not valid JSON read as having no id, as the row reader reads them. The
-- column holds at most 100 characters of the id, so that an overlong value in
-- an imported file cannot fail the write of its contact: a look-up compares
-- the whole id besides.
ALTER TABLE qso ADD COLUMN queue_id TEXT GENERATED ALWAYS AS (SUBSTR(json_extract(CASE WHEN json_valid(extras_json) THEN extras_json END, '$.APP_KARVEX_QUEUEID'), 1, 100)) VIRTUAL;
CREATE INDEX IF NOT EXISTS idx_qso_queue_id ON qso (queue_id);
