-- Reference lists of awards (parks, summits, islands, counties...).
CREATE TABLE IF NOT EXISTS award_references (
  award_code TEXT NOT NULL,
  ref_code TEXT NOT NULL,
  name TEXT NOT NULL DEFAULT '',
  dxcc INTEGER NOT NULL DEFAULT 0,
  grp TEXT NOT NULL DEFAULT '',
  subgrp TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (award_code, ref_code)
);

CREATE INDEX IF NOT EXISTS idx_award_ref_dxcc ON award_references (award_code, dxcc);
