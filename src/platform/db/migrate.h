#pragma once

#include <cstdint>
#include <memory>
#include <pqxx/pqxx>
#include <string>
#include <vector>

#include "platform/result.h"

namespace zentrik::platform::db {

// The state table, in the one shape every runner and check of it shares.
inline constexpr const char* kCreateMigrationStateTable =
    "CREATE TABLE IF NOT EXISTS schema_migrations (version bigint NOT NULL PRIMARY KEY, "
    "dirty boolean NOT NULL)";
inline constexpr const char* kReadMigrationState =
    "SELECT version, dirty FROM schema_migrations LIMIT 1";

// One numbered SQL file of a migration directory: "<version>_<title>.sql".
struct MigrationFile {
  int64_t version = 0;
  std::string path;
};

// Lists the migration files of a directory in ascending version order. Files that do not start
// with a number and end in ".sql" are ignored; two files with one version are an error.
Result<std::vector<MigrationFile>> listMigrationFiles(const std::string& dir);

// Applies numbered SQL files and keeps its state in `schema_migrations(version, dirty)`, one row.
// Each file runs in one transaction together with the state update, so a failing file leaves the
// state clean at the previous version and nothing of the file behind. Concurrent runners against
// one database are serialised by an advisory lock.
class Migrator {
 public:
  enum class Outcome { kApplied, kNoChange };

  // `source` is "file://" followed by a directory; `database_url` a libpq connection string or URL.
  static Result<std::unique_ptr<Migrator>> open(const std::string& source,
                                                const std::string& database_url);

  // Applies every file above the recorded version.
  Result<Outcome> up();

  void close();

 private:
  Migrator(std::vector<MigrationFile> files, std::unique_ptr<pqxx::connection> conn)
      : files_(std::move(files)), conn_(std::move(conn)) {}

  std::vector<MigrationFile> files_;
  std::unique_ptr<pqxx::connection> conn_;
};

}  // namespace zentrik::platform::db
