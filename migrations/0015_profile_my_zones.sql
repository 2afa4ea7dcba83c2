-- The station's own entity, zones and position.
ALTER TABLE station_profiles ADD COLUMN my_dxcc INTEGER;
ALTER TABLE station_profiles ADD COLUMN my_cqz INTEGER;
ALTER TABLE station_profiles ADD COLUMN my_ituz INTEGER;
ALTER TABLE station_profiles ADD COLUMN my_lat REAL;
ALTER TABLE station_profiles ADD COLUMN my_lon REAL;
