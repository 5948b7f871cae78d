// The migrations, oldest first.
#include "db/migrations.hpp"

#include <array>
#include <string>

namespace kelto::db {
namespace {

constexpr std::array kMigrations = {
    // 1: accounts, the two tables the page reads, the earning allowance and refresh tokens.
    R"sql(
CREATE TABLE users (
  id          TEXT PRIMARY KEY,
  created_at  TEXT NOT NULL
);
CREATE TABLE profiles (
  id          TEXT PRIMARY KEY REFERENCES users(id),
  username    TEXT,
  name_color  TEXT,
  coins       INTEGER NOT NULL DEFAULT 500 CHECK (coins >= 0),
  gems        INTEGER NOT NULL DEFAULT 0 CHECK (gems >= 0),
  settings    TEXT NOT NULL DEFAULT '{}'
);
CREATE TABLE inventory (
  id          INTEGER PRIMARY KEY,
  user_id     TEXT NOT NULL REFERENCES users(id),
  item_id     TEXT NOT NULL,
  equipped    INTEGER NOT NULL DEFAULT 0,
  UNIQUE (user_id, item_id)
);
CREATE TABLE earnings (
  user_id          TEXT PRIMARY KEY REFERENCES users(id),
  allowance_milli  INTEGER NOT NULL,
  updated_ms       INTEGER NOT NULL
);
CREATE TABLE refresh_tokens (
  token_hash   TEXT PRIMARY KEY,
  user_id      TEXT NOT NULL REFERENCES users(id),
  session_id   TEXT NOT NULL,
  issued_at    INTEGER NOT NULL,
  revoked_at   INTEGER,
  replaced_by  TEXT
);
CREATE INDEX refresh_tokens_by_session ON refresh_tokens (session_id);
)sql",
    // 2: the earning allowance moves into the profile row, so a call writes one page, not two.
    // Its columns are the server's: the table routes never read or write them.
    R"sql(
ALTER TABLE profiles ADD COLUMN earn_allowance_milli INTEGER NOT NULL DEFAULT 150000;
ALTER TABLE profiles ADD COLUMN earn_updated_ms INTEGER NOT NULL DEFAULT 0;
UPDATE profiles SET earn_allowance_milli = e.allowance_milli, earn_updated_ms = e.updated_ms
  FROM earnings e WHERE e.user_id = profiles.id;
DROP TABLE earnings;
)sql",
    // 3: inventory clustered by (user, item): a purchase writes one page where the table and
    // its unique index took two. seq keeps each user's rows in the order they were bought.
    R"sql(
CREATE TABLE inventory_by_user (
  user_id   TEXT NOT NULL REFERENCES users(id),
  item_id   TEXT NOT NULL,
  equipped  INTEGER NOT NULL DEFAULT 0,
  seq       INTEGER NOT NULL,
  PRIMARY KEY (user_id, item_id)
) WITHOUT ROWID;
INSERT INTO inventory_by_user (user_id, item_id, equipped, seq)
  SELECT user_id, item_id, equipped, id FROM inventory;
DROP TABLE inventory;
ALTER TABLE inventory_by_user RENAME TO inventory;
)sql",
    // 4: what players report and whom the operator bans.
    R"sql(
CREATE TABLE reports (
  id        INTEGER PRIMARY KEY,
  reporter  TEXT NOT NULL,
  reported  TEXT NOT NULL,
  reason    TEXT NOT NULL,
  text      TEXT NOT NULL,
  room      TEXT NOT NULL,
  lines     TEXT NOT NULL,
  at        INTEGER NOT NULL
);
CREATE TABLE bans (
  id         INTEGER PRIMARY KEY,
  kind       TEXT NOT NULL CHECK (kind IN ('account', 'address')),
  target     TEXT NOT NULL,
  reason     TEXT NOT NULL,
  at         INTEGER NOT NULL,
  until      INTEGER,
  lifted_at  INTEGER
);
)sql",
    // 5: friends, as links between accounts (user_id asked friend_id, or accepted its request;
    // both links: mutual), and when each profile took its name, so a name finds the account
    // that plays under it now.
    R"sql(
CREATE TABLE friend_links (
  user_id    TEXT NOT NULL REFERENCES users(id),
  friend_id  TEXT NOT NULL REFERENCES users(id),
  since_ms   INTEGER NOT NULL,
  PRIMARY KEY (user_id, friend_id)
) WITHOUT ROWID;
CREATE INDEX friend_links_to ON friend_links (friend_id);
ALTER TABLE profiles ADD COLUMN named_ms INTEGER NOT NULL DEFAULT 0;
CREATE INDEX profiles_by_name ON profiles (username, named_ms);
)sql",
    // 6: progress: seconds played (credited with the coins they earn) and the achievements paid,
    // {id: when}. Written by the procedures only.
    R"sql(
ALTER TABLE profiles ADD COLUMN playtime INTEGER NOT NULL DEFAULT 0;
ALTER TABLE profiles ADD COLUMN achievements TEXT NOT NULL DEFAULT '{}';
)sql",
};

}  // namespace

int schema_version() { return static_cast<int>(kMigrations.size()); }

void migrate(SqliteHandle& conn, int target) {
  int current = 0;
  {
    auto st = conn.prepare("PRAGMA user_version");
    if (st.step()) current = static_cast<int>(st.integer(0));
  }
  if (current > schema_version())
    throw DbError("the data file has schema version " + std::to_string(current) + ", newer than this build's " +
                  std::to_string(schema_version()));
  for (int v = current; v < target; ++v) {
    Transaction tx(conn);
    conn.exec(kMigrations[static_cast<std::size_t>(v)]);
    conn.exec(("PRAGMA user_version=" + std::to_string(v + 1)).c_str());
    tx.commit();
  }
}

}  // namespace kelto::db
