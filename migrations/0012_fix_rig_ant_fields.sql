-- rig and ant describe the contacted station; older versions filled them with
-- the logging station's own rig and antenna. Move those to my_rig and
-- my_antenna where these are still empty, then clear rig and ant.
UPDATE qso SET my_rig = rig
  WHERE (my_rig IS NULL OR my_rig = '') AND rig IS NOT NULL AND rig <> '';
UPDATE qso SET my_antenna = ant
  WHERE (my_antenna IS NULL OR my_antenna = '') AND ant IS NOT NULL AND ant <> '';
UPDATE qso SET rig = '' WHERE rig IS NOT NULL AND rig <> '';
UPDATE qso SET ant = '' WHERE ant IS NOT NULL AND ant <> '';
