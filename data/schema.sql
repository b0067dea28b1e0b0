-- The library database delivered beside the program as data/data.db.
-- id, group_id and cfg_type are INTEGER so that they read back as whole numbers; every other
-- column is TEXT, so that a size such as 1.50K reads back exactly as stored.

CREATE TABLE tav_config (
    cfg_type INTEGER NOT NULL PRIMARY KEY,
    cfg_value TEXT NOT NULL DEFAULT ''
);

-- AUTOINCREMENT: an id is never given out twice, so the apps of a deleted group never join a
-- group created later.
CREATE TABLE tav_app_group (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    group_name TEXT NOT NULL DEFAULT ''
);

-- group_id is 0 for an app in no group; it is not a foreign key, an app may keep the id of
-- a group that no longer exists.
CREATE TABLE tav_app (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    group_id INTEGER NOT NULL DEFAULT 0,
    apk_name TEXT NOT NULL DEFAULT '',
    app_name TEXT NOT NULL DEFAULT '',
    version TEXT NOT NULL DEFAULT '',
    package TEXT NOT NULL DEFAULT ''
);

CREATE INDEX tav_app_package ON tav_app (package);

CREATE TABLE tav_file (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    filename TEXT NOT NULL DEFAULT '',
    filesize TEXT NOT NULL DEFAULT ''
);

-- 1: MD5 digest of the delivered password (lower-case hex); 2: thread count.
INSERT INTO tav_config (cfg_type, cfg_value) VALUES (1, '@SLATEHUB_DELIVERED_PASSWORD_MD5@');
INSERT INTO tav_config (cfg_type, cfg_value) VALUES (2, '10');
