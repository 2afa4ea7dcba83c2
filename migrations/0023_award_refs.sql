-- Award references of a contact, a JSON object keyed by award code.
ALTER TABLE qso ADD COLUMN award_refs TEXT;
