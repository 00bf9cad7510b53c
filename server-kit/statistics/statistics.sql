-- The statistics server of Qinghe: the usage counters table and the account every copy of the
-- program signs in with. Apply it once, as an administrator:
--   mariadb -u root -p < statistics.sql
-- Running it again keeps the counters and sets the account's password and rights afresh.

CREATE DATABASE IF NOT EXISTS qinghe_stats CHARACTER SET gbk;

-- One row, id '1': mm is the number of copies running now, mm1 the number of starts so far,
-- both as decimal text. InnoDB, so that the program's update and read-back of a row are one
-- transaction under the row's lock.
CREATE TABLE IF NOT EXISTS qinghe_stats.wjjkzxrs (
    id VARCHAR(16) NOT NULL PRIMARY KEY,
    mm VARCHAR(32) NOT NULL DEFAULT '0',
    mm1 VARCHAR(32) NOT NULL DEFAULT '0'
) ENGINE = InnoDB DEFAULT CHARSET = gbk;

INSERT IGNORE INTO qinghe_stats.wjjkzxrs (id, mm, mm1) VALUES ('1', '0', '0');

-- The password ships inside every copy of the program, so the account may read and change the
-- counters and nothing else: no INSERT, no DELETE, no other table.
CREATE USER IF NOT EXISTS 'qinghe'@'%' IDENTIFIED BY 'qmbt40826';
ALTER USER 'qinghe'@'%' IDENTIFIED BY 'qmbt40826';
REVOKE ALL PRIVILEGES, GRANT OPTION FROM 'qinghe'@'%';
GRANT SELECT, UPDATE ON qinghe_stats.wjjkzxrs TO 'qinghe'@'%';
