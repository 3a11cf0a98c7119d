/*
 * Brings a database schema up to date from a directory of numbered SQL files. Opening a migrator
 * lists and sorts the files and then connects; `up` takes a session-wide advisory lock, reads the
 * recorded version and runs each later file in its own transaction together with the new version
 * number. The lock, the state queries and the migrations share one connection, so each transaction
 * object must be gone before the next one starts.
 */
#include "platform/db/migrate.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>

#include "platform/db/pool.h"

namespace zentrik::platform::db {
namespace {

namespace fs = std::filesystem;

// Any fixed key works; it only has to be the same for every runner of this schema.
constexpr int64_t kMigrationLockKey = 7364021980114;

// Run before kWriteState in the same transaction, so the table holds a single row after each
// commit.
constexpr const char* kClearState = "DELETE FROM schema_migrations";
constexpr const char* kWriteState =
    "INSERT INTO schema_migrations (version, dirty) VALUES ($1, false)";

std::optional<int64_t> leadingVersion(const std::string& name) {
  size_t i = 0;
  while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i]))) ++i;
  // 18 digits always fit in int64_t, so stoll below cannot overflow.
  if (i == 0 || i > 18) return std::nullopt;
  // "0012_users.sql" gives 12, while "12a.sql" has no version.
  if (i < name.size() && name[i] != '_' && name[i] != '.') return std::nullopt;
  return std::stoll(name.substr(0, i));
}

Result<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return errorf("open {}: cannot read file", path);
  std::ostringstream ss;
  ss << in.rdbuf();
  // An empty file sets the fail bit of `ss`, not of `in`, and so comes back as an empty string.
  if (in.bad()) return errorf("read {}: cannot read file", path);
  return ss.str();
}

}  // namespace

Result<std::vector<MigrationFile>> listMigrationFiles(const std::string& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return errorf("open {}: {}", dir, ec.message());
  std::vector<MigrationFile> files;
  for (const fs::directory_entry& entry : it) {
    std::string name = entry.path().filename().string();
    // The length test comes first because size() - 4 would wrap around for a shorter name.
    if (name.size() < 5 || name.substr(name.size() - 4) != ".sql") continue;
    // "1_a.up.sql" and "1_a.down.sql" share a version, so keeping both would trip the duplicate
    // check below.
    if (name.find(".down.") != std::string::npos) continue;
    std::optional<int64_t> version = leadingVersion(name);
    if (!version) continue;
    files.push_back({*version, entry.path().string()});
  }
  std::sort(files.begin(), files.end(),
            [](const MigrationFile& a, const MigrationFile& b) { return a.version < b.version; });
  // Sorting has put equal versions side by side. They are compared as numbers, so "001_a.sql" and
  // "1_b.sql" clash.
  for (size_t i = 1; i < files.size(); ++i) {
    if (files[i].version == files[i - 1].version) {
      return errorf("duplicate migration version {}: {} and {}", files[i].version,
                    files[i - 1].path, files[i].path);
    }
  }
  return files;
}

Result<std::unique_ptr<Migrator>> Migrator::open(const std::string& source,
                                                 const std::string& database_url) {
  constexpr std::string_view kScheme = "file://";
  if (source.compare(0, kScheme.size(), kScheme) != 0) {
    return errorf("unsupported migration source: {}", source);
  }
  // Listed before connecting, so a bad directory is reported without touching the database. The
  // file contents are read later, in `up`.
  Result<std::vector<MigrationFile>> files = listMigrationFiles(source.substr(kScheme.size()));
  if (!files) return std::move(files).error();
  try {
    auto conn = std::make_unique<pqxx::connection>(database_url);
    return std::unique_ptr<Migrator>(new Migrator(std::move(*files), std::move(conn)));
  } catch (...) {
    return errorFromCurrentException();
  }
}

Result<Migrator::Outcome> Migrator::up() {
  if (!conn_) return errorf("migrator is closed");
  // pqxx allows one open transaction object per connection, so each step gets its own; the
  // advisory lock is held by the session and outlives them.
  auto run = [&](auto&& fn) {
    // Ends when the lambda returns, which frees the connection for the next transaction object.
    pqxx::nontransaction s(*conn_);
    return fn(s);
  };
  try {
    // Blocks while another runner holds the lock. The state is read after this, so a runner that
    // had to wait sees the versions the other one applied.
    run([](pqxx::nontransaction& s) {
      return s.exec_params("SELECT pg_advisory_lock($1)", kMigrationLockKey);
    });
  } catch (...) {
    return errorFromCurrentException();
  }
  // Created once the lock is held, so each return below releases it. Errors are swallowed because
  // an exception leaving a destructor would end the process; if the connection is gone, the server
  // drops the lock with the session.
  struct Unlock {
    pqxx::connection& c;
    ~Unlock() {
      try {
        pqxx::nontransaction s(c);
        s.exec_params("SELECT pg_advisory_unlock($1)", kMigrationLockKey);
      } catch (...) {
      }
    }
  } unlock{*conn_};

  // Stays 0 when the table is empty, so files from version 1 up are run.
  int64_t current = 0;
  try {
    pqxx::result state = run([](pqxx::nontransaction& s) {
      s.exec(kCreateMigrationStateTable);
      return s.exec(kReadMigrationState);
    });
    if (!state.empty()) {
      if (state[0][1].as<bool>()) {
        return errorf("Dirty database version {}. Fix and force version.",
                      state[0][0].as<int64_t>());
      }
      current = state[0][0].as<int64_t>();
    }
  } catch (...) {
    return errorFromCurrentException();
  }

  Outcome outcome = Outcome::kNoChange;
  for (const MigrationFile& file : files_) {
    // Just the last version is recorded: at state 5, a file 3 added later is skipped.
    if (file.version <= current) continue;
    Result<std::string> sql = readFile(file.path);
    if (!sql) return std::move(sql).error();
    try {
      // Without a commit the destructor rolls back, on leaving the try block and so before the
      // handler runs. Files applied earlier in this loop stay committed.
      pqxx::work tx(*conn_);
      tx.exec(*sql);
      tx.exec(kClearState);
      tx.exec_params(kWriteState, file.version);
      tx.commit();
    } catch (...) {
      Error inner = errorFromCurrentException();
      return wrap(fmt::format("migration {} ({}) failed: ", file.version,
                              fs::path(file.path).filename().string()),
                  std::move(inner));
    }
    current = file.version;
    outcome = Outcome::kApplied;
  }
  return outcome;
}

// May be called repeatedly; afterwards `up` returns an error.
void Migrator::close() { conn_.reset(); }

}  // namespace zentrik::platform::db
