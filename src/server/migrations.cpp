/*
 * Picks a migrations directory, settles what schema_migrations says about the database, then lets
 * the Migrator apply the pending files. The settling runs through the pool and has to finish
 * before up(). Failed reads on the way are logged or passed over, while a failed write ends the
 * run with an error.
 */
#include "server/migrations.h"

#include <filesystem>
#include <optional>

#include "core/config.h"
#include "platform/db/migrate.h"
#include "platform/log.h"

namespace zentrik::server {
namespace {

using platform::Error;
using platform::errorf;
using platform::logf;
using platform::Result;
using platform::Status;
using platform::wrap;

constexpr const char* kStateTableExists =
    "SELECT EXISTS (SELECT 1 FROM information_schema.tables "
    "WHERE table_schema = 'public' AND table_name = 'schema_migrations')";
constexpr const char* kClearDirty = "UPDATE schema_migrations SET dirty = false WHERE version = $1";
// The state table is left out of the count, so a database holding nothing else still counts as
// empty.
constexpr const char* kCountTables =
    "SELECT COUNT(*) FROM information_schema.tables "
    "WHERE table_schema = 'public' AND table_name <> 'schema_migrations'";
// The upsert also works when version 1 is already recorded: the row stays and only its flag is
// cleared.
constexpr const char* kRecordBaseline =
    "INSERT INTO schema_migrations (version, dirty) VALUES (1, false) "
    "ON CONFLICT (version) DO UPDATE SET dirty = false";

// A look-up that fails for any reason but "does not exist" still selects the path.
bool pathSelectable(const std::string& path) {
  std::error_code ec;
  std::filesystem::file_status st = std::filesystem::status(path, ec);
  // A permission error, for example, selects the path, so the search does not slip on to a later
  // directory.
  if (ec) return ec != std::errc::no_such_file_or_directory;
  return st.type() != std::filesystem::file_type::not_found;
}

struct State {
  int64_t version;
  bool dirty;
};

}  // namespace

Status runMigrationsFrom(platform::db::Pool& pool, const std::string& database_url,
                         const std::vector<std::string>& dirs) {
  std::optional<std::string> dir;
  for (const std::string& candidate : dirs) {
    if (pathSelectable(candidate)) {
      dir = candidate;
      break;
    }
  }
  if (!dir) return errorf("migrations directory not found");
  logf("Migrations path: {}", *dir);

  Result<std::unique_ptr<platform::db::Migrator>> opened =
      platform::db::Migrator::open("file://" + *dir, database_url);
  if (!opened) return wrap("failed to initialize migrations: ", std::move(opened).error());
  std::unique_ptr<platform::db::Migrator> migrator = std::move(*opened);
  // Closes the migrator on each return below, early errors included. Being declared after
  // `migrator`, it is destroyed first, while its reference is still valid.
  struct Closer {
    platform::db::Migrator& m;
    ~Closer() { m.close(); }
  } closer{*migrator};

  // Stays empty when the table is missing, has no row or cannot be read; all three lead to the
  // baseline check further down.
  std::optional<State> state;
  Result<bool> exists = pool.exec(
      [](pqxx::nontransaction& tx) { return tx.exec(kStateTableExists)[0][0].as<bool>(); });
  if (!exists) {
    logf("Warning: Could not check schema_migrations table: {}", exists.error().message);
  } else if (*exists) {
    Result<State> read = pool.exec([](pqxx::nontransaction& tx) -> Result<State> {
      pqxx::result r = tx.exec(platform::db::kReadMigrationState);
      // An empty table is turned into an error here, so it takes the same way as a failed read.
      if (r.empty()) return errorf("no rows in result set");
      return State{r[0][0].as<int64_t>(), r[0][1].as<bool>()};
    });
    if (!read) {
      logf("Warning: Could not read schema_migrations: {}", read.error().message);
    } else {
      state = *read;
      if (state->dirty) {
        logf("Detected dirty migration state, fixing...");
        // The version is left as it is: a database marked dirty at version 7 becomes a clean
        // version 7.
        Status fixed = pool.exec(
            [&](pqxx::nontransaction& tx) { tx.exec_params(kClearDirty, state->version); });
        if (!fixed) return wrap("failed to fix dirty migration state: ", std::move(fixed).error());
        logf("Fixed dirty migration state for version {}", state->version);
      } else {
        logf("Current DB migration version: {}", state->version);
      }
    }
  }

  if (!state) {
    Result<int64_t> tables = pool.exec(
        [](pqxx::nontransaction& tx) { return tx.exec(kCountTables)[0][0].as<int64_t>(); });
    // Tables without a recorded state are taken as the schema of version 1, which is recorded and
    // not run. With a count of 0 nothing is recorded and up() starts from an empty database; a
    // failed count also goes straight to up().
    if (tables && *tables > 0) {
      logf("Detected existing database schema without schema_migrations table");
      logf("Setting migration version to 1 (baseline) without applying migration");
      Status created = pool.exec(
          [](pqxx::nontransaction& tx) { tx.exec(platform::db::kCreateMigrationStateTable); });
      if (!created)
        return wrap("failed to create schema_migrations table: ", std::move(created).error());
      Status recorded = pool.exec([](pqxx::nontransaction& tx) { tx.exec(kRecordBaseline); });
      if (!recorded) return wrap("failed to set migration version: ", std::move(recorded).error());
      logf("Migration version set to 1 (baseline) for existing database");
      // The files above the baseline are applied right away, so the server never serves on a
      // partial schema.
    }
  }

  Result<platform::db::Migrator::Outcome> applied = migrator->up();
  if (!applied) return wrap("failed to apply migrations: ", std::move(applied).error());
  // Having nothing to apply counts as success, so a restart on a current schema passes through
  // here.
  if (*applied == platform::db::Migrator::Outcome::kNoChange) {
    logf("Database is up to date, no migrations to apply");
  } else {
    logf("Database migrations applied successfully");
  }
  return {};
}

Status runMigrations(core::App& app) {
  // The directory relative to the working directory wins over the one at the file system root when
  // both exist.
  return runMigrationsFrom(*app.DB, core::buildDatabaseURL(app.config.database),
                           {"migrations", "/migrations"});
}

}  // namespace zentrik::server
