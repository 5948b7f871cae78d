// Versioned schema of the SQLite store: each migration runs once, in order, inside a transaction, and
// PRAGMA user_version records how far a data file has come. Append, never edit.
#pragma once

#include "db/sqlite.hpp"

namespace kelto::db {

int schema_version();  // the version this build brings a file up to
// Brings the file to `target` (tests stop early to build an old file). Throws DbError;
// refuses files from a newer build.
void migrate(SqliteHandle& conn, int target = schema_version());

}  // namespace kelto::db
