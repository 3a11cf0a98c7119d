#pragma once

#include <memory>
#include <string>

#include "platform/db/pool.h"

namespace zentrik::testing {

// Where the throwaway cluster of this test run listens. The cluster is started by the ctest
// fixture `pg_cluster_start` (tests/support/pg_fixture_main.cpp); a database test run outside
// ctest fails with a message saying so.
struct ClusterInfo {
  std::string host;
  std::string port;
  std::string user;
};
const ClusterInfo& cluster();

// Connection string to one database of the cluster.
std::string clusterConninfo(const std::string& dbname, const std::string& timezone = "UTC");

// A fresh database for one test, cloned from the template that holds every migration (or empty,
// for tests of the migration runner itself). Dropped when the object goes.
class TestDatabase {
 public:
  enum class Kind { kMigrated, kEmpty };
  explicit TestDatabase(Kind kind = Kind::kMigrated);
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const std::string& name() const { return name_; }
  std::string conninfo(const std::string& timezone = "UTC") const;
  // postgres:// address of this database, as the migration runner takes it.
  std::string url() const;
  // A pool on this database, sessions in `timezone`; one per test object, opened on first use.
  platform::db::Pool& pool(const std::string& timezone = "UTC");
  std::shared_ptr<platform::db::Pool> sharedPool(const std::string& timezone = "UTC");
  // Sets DB_HOST, DB_PORT, DB_USER, DB_NAME and clears DB_PASSWORD so start-up code finds it.
  void exportEnv() const;

 private:
  std::string name_;
  std::shared_ptr<platform::db::Pool> pool_;
};

}  // namespace zentrik::testing
