/*
 * Runs the migration runner against PostgreSQL databases and a temporary directory of small SQL
 * files, then checks the recorded version, the tables that exist and the log lines. Each fixture
 * test first shapes the database or the files into a starting state, calls run(), and reads the
 * result back through state() and tableExists(). The last test applies the project's own
 * migrations instead of the small files.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "server/migrations.h"
#include "support/log_capture.h"
#include "support/pg.h"

namespace zentrik::server {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Four small files; file 1 fails when run twice (its table already exists), which shows when a
// file that counts as applied is run again.
class MigrationRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("zentrik-mig-" + db_.name());
    fs::create_directories(dir_);
    write("0001_a.sql", "CREATE TABLE a (id serial PRIMARY KEY);");
    write("0002_b.sql", "CREATE TABLE b (id serial PRIMARY KEY);");
    write("0003_c.sql", "CREATE TABLE c (id serial PRIMARY KEY);");
    write("0004_d.sql", "CREATE TABLE d (id serial PRIMARY KEY);");
    // Must be passed over: the runner has to pick its files by name, or this text would be sent to
    // the database as SQL.
    write("README.txt", "not a migration");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Opening the stream truncates an existing file, so a test can replace a migration between two
  // runs.
  void write(const std::string& name, const std::string& sql) { std::ofstream(dir_ / name) << sql; }
  void sql(const std::string& statement) {
    // A failed ASSERT leaves only this helper, not the calling test, which carries on with the
    // failure recorded.
    ASSERT_TRUE(db_.pool().exec([&](pqxx::nontransaction& tx) { tx.exec(statement); }));
  }
  platform::Status run() { return runMigrationsFrom(db_.pool(), db_.url(), {dir_.string()}); }
  std::pair<int64_t, bool> state() {
    auto r = db_.pool().exec([](pqxx::nontransaction& tx) {
      // exec1 demands exactly one row, so an empty state table or one with several rows does not
      // pass as a valid state.
      auto row = tx.exec1("SELECT version, dirty FROM schema_migrations");
      return std::make_pair(row[0].as<int64_t>(), row[1].as<bool>());
    });
    EXPECT_TRUE(r);
    // The fallback of version -1 and dirty equals none of the states expected below, so a failed
    // read cannot look like a pass.
    return r ? *r : std::make_pair(int64_t{-1}, true);
  }
  bool tableExists(const std::string& name) {
    auto r = db_.pool().exec([&](pqxx::nontransaction& tx) {
      // to_regclass gives NULL for an unknown table instead of raising an error, so absence can be
      // asked for directly.
      return tx.exec_params1("SELECT to_regclass($1) IS NOT NULL", name)[0].as<bool>();
    });
    return r && *r;
  }

  testing::TestDatabase db_{testing::TestDatabase::Kind::kEmpty};
  fs::path dir_;
};

TEST_F(MigrationRunnerTest, EmptyDatabaseAppliesEveryFileThenIsUpToDate) {
  {
    // The inner block ends this capture before the second one starts, so each run's lines are
    // compared on their own.
    testing::LogCapture log;
    ASSERT_TRUE(run());
    EXPECT_THAT(log.lines(), ElementsAre("Migrations path: " + dir_.string(),
                                         "Database migrations applied successfully"));
  }
  EXPECT_EQ(state(), std::make_pair(int64_t{4}, false));
  testing::LogCapture log;
  ASSERT_TRUE(run());
  EXPECT_THAT(log.lines(),
              ElementsAre("Migrations path: " + dir_.string(), "Current DB migration version: 4",
                          "Database is up to date, no migrations to apply"));
}

TEST_F(MigrationRunnerTest, ExistingSchemaWithoutStateIsBaselineAndTheRestApplied) {
  // Only table a exists, as if file 1 had been applied by hand. The runner must record version 1
  // and start at file 2; running file 1 would fail on the existing table. Files 2 to 4 then bring
  // the version to 4.
  sql("CREATE TABLE a (id serial PRIMARY KEY)");
  testing::LogCapture log;
  ASSERT_TRUE(run());
  EXPECT_THAT(log.lines(),
              ElementsAre("Migrations path: " + dir_.string(),
                          "Detected existing database schema without schema_migrations table",
                          "Setting migration version to 1 (baseline) without applying migration",
                          "Migration version set to 1 (baseline) for existing database",
                          "Database migrations applied successfully"));
  EXPECT_EQ(state(), std::make_pair(int64_t{4}, false));
  EXPECT_TRUE(tableExists("d"));
}

TEST_F(MigrationRunnerTest, EmptyStateTableWithOtherTablesWarnsAndRecordsBaseline) {
  sql("CREATE TABLE a (id serial PRIMARY KEY)");
  // The state table exists but holds no row. That must end in the same baseline as a missing
  // table, with a warning added.
  sql("CREATE TABLE schema_migrations (version bigint NOT NULL PRIMARY KEY, dirty boolean NOT "
      "NULL)");
  testing::LogCapture log;
  ASSERT_TRUE(run());
  EXPECT_TRUE(log.contains("Warning: Could not read schema_migrations: no rows in result set"));
  EXPECT_TRUE(log.contains("Migration version set to 1 (baseline) for existing database"));
  EXPECT_EQ(state(), std::make_pair(int64_t{4}, false));
}

TEST_F(MigrationRunnerTest, DirtyStateIsClearedAndItsFileNotRunAgain) {
  sql("CREATE TABLE schema_migrations (version bigint NOT NULL PRIMARY KEY, dirty boolean NOT "
      "NULL)");
  // Version 3 is marked dirty while table c is deliberately not created. The runner clears the
  // mark and treats 3 as done, so only file 4 runs, and the absence of c afterwards proves that
  // file 3 was skipped.
  sql("INSERT INTO schema_migrations VALUES (3, true)");
  sql("CREATE TABLE a (id int)");
  sql("CREATE TABLE b (id int)");
  testing::LogCapture log;
  ASSERT_TRUE(run());
  EXPECT_THAT(log.lines(), ElementsAre("Migrations path: " + dir_.string(),
                                       "Detected dirty migration state, fixing...",
                                       "Fixed dirty migration state for version 3",
                                       "Database migrations applied successfully"));
  EXPECT_FALSE(tableExists("c"));
  EXPECT_TRUE(tableExists("d"));
  EXPECT_EQ(state(), std::make_pair(int64_t{4}, false));
}

TEST_F(MigrationRunnerTest, FailingFileLeavesCleanPreviousStateAndIsRetried) {
  // The first statement is valid and the second fails, so table c would remain if the file were
  // not applied as one unit. The state must go back to version 2 and clean, which makes the next
  // run start again at file 3.
  write("0003_c.sql", "CREATE TABLE c (id int); CREATE TABLE broken (id nosuchtype);");
  platform::Status st = run();
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message, HasSubstr("failed to apply migrations: "));
  EXPECT_THAT(st.error().message, HasSubstr("type \"nosuchtype\" does not exist"));
  EXPECT_EQ(state(), std::make_pair(int64_t{2}, false));
  EXPECT_FALSE(tableExists("c")) << "nothing of the failed file may stay behind";

  write("0003_c.sql", "CREATE TABLE c (id int);");
  // This would fail on an existing table c if the first attempt had left it behind.
  ASSERT_TRUE(run());
  EXPECT_EQ(state(), std::make_pair(int64_t{4}, false));
}

TEST_F(MigrationRunnerTest, DirectorySearchFallsBackAndFailsWhenNoneExists) {
  testing::LogCapture log;
  // Candidates are tried in order and a missing directory is skipped; the log names the one that
  // was used.
  ASSERT_TRUE(runMigrationsFrom(db_.pool(), db_.url(), {"/nonexistent-zentrik", dir_.string()}));
  EXPECT_EQ(log.lines().front(), "Migrations path: " + dir_.string());

  platform::Status none = runMigrationsFrom(db_.pool(), db_.url(), {"/nonexistent-zentrik"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "migrations directory not found");
}

TEST_F(MigrationRunnerTest, UnreachableDatabaseFailsToInitialize) {
  // The pool still belongs to the working test database and the directory exists, so the failure
  // must come from the URL, which the runner has to connect to itself.
  platform::Status st = runMigrationsFrom(
      db_.pool(), "postgres://nobody@127.0.0.1:1/none?sslmode=disable", {dir_.string()});
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message, HasSubstr("failed to initialize migrations: "));
}

TEST(ProjectMigrationsTest, ApplyToEmptyDatabaseAndSecondRunIsUpToDate) {
  testing::TestDatabase db(testing::TestDatabase::Kind::kEmpty);
  std::string dir = std::string(ZENTRIK_SOURCE_DIR) + "/migrations";
  ASSERT_TRUE(runMigrationsFrom(db.pool(), db.url(), {dir}));
  // Created after the first run, so the message can only come from the second.
  testing::LogCapture log;
  ASSERT_TRUE(runMigrationsFrom(db.pool(), db.url(), {dir}));
  EXPECT_TRUE(log.contains("Database is up to date, no migrations to apply"));
}

}  // namespace
}  // namespace zentrik::server
