/*
 * Gives a test its own database on the cluster named in the state file. cluster() reads that file
 * once per process, and the connection strings are built from its result. TestDatabase creates a
 * uniquely named database over a short-lived connection to the postgres database, opens its pool
 * when first asked, and drops the database in its destructor.
 */
#include "support/pg.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>

#include "support/pg_cluster.h"

namespace zentrik::testing {

const ClusterInfo& cluster() {
  static const ClusterInfo info = [] {
    std::map<std::string, std::string> kv = readClusterState();
    // The static is initialised once, so only the first caller records this failure; later callers
    // just get port 1.
    if (kv.count("port") == 0) {
      ADD_FAILURE() << "no test PostgreSQL cluster: run the database tests through ctest "
                       "(the pg_cluster_start fixture starts one), state file "
                    << clusterStateFile();
      return ClusterInfo{"127.0.0.1", "1", kClusterUser};
    }
    return ClusterInfo{"127.0.0.1", kv["port"], kClusterUser};
  }();
  return info;
}

std::string clusterConninfo(const std::string& dbname, const std::string& timezone) {
  const ClusterInfo& c = cluster();
  return "host=" + c.host + " port=" + c.port + " user=" + c.user + " dbname=" + dbname +
         " sslmode=disable options='-c timezone=" + timezone + "'";
}

namespace {

std::string uniqueName() {
  // The process id separates tests running in parallel, the counter separates databases within one
  // process, and the random part makes a clash with a leftover of a reused process id unlikely.
  // The second database of process 4711 might be t_4711_1_83.
  static std::atomic<int> counter{0};
  std::random_device rd;
  return "t_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" +
         std::to_string(rd() % 1000000);
}

void adminExec(const std::string& sql) {
  pqxx::connection c(clusterConninfo("postgres"));
  // PostgreSQL refuses CREATE DATABASE and DROP DATABASE inside a transaction block.
  pqxx::nontransaction tx(c);
  tx.exec(sql);
}

}  // namespace

TestDatabase::TestDatabase(Kind kind) : name_(uniqueName()) {
  std::string sql = "CREATE DATABASE " + name_;
  if (kind == Kind::kMigrated) sql += " TEMPLATE " + std::string(kTemplateDatabase);
  // Cloning waits if another test is creating from the template at the same moment.
  for (int attempt = 0;; ++attempt) {
    try {
      adminExec(sql);
      return;
    } catch (const std::exception& e) {
      // Only the "being accessed" error is retried: 50 pauses of 50 ms, about 2.5 seconds, before
      // the 51st attempt reports the failure.
      if (attempt >= 50 || std::string(e.what()).find("being accessed") == std::string::npos) {
        ADD_FAILURE() << "cannot create test database: " << e.what();
        return;
      }
      ::usleep(50000);
    }
  }
}

TestDatabase::~TestDatabase() {
  pool_.reset();
  try {
    // FORCE ends sessions still open, such as those of a pool that another shared_ptr keeps alive.
    adminExec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  } catch (const std::exception& e) {
    ADD_FAILURE() << "cannot drop test database: " << e.what();
  }
}

std::string TestDatabase::conninfo(const std::string& timezone) const {
  return clusterConninfo(name_, timezone);
}

std::string TestDatabase::url() const {
  const ClusterInfo& c = cluster();
  return "postgres://" + c.user + "@" + c.host + ":" + c.port + "/" + name_ + "?sslmode=disable";
}

std::shared_ptr<platform::db::Pool> TestDatabase::sharedPool(const std::string& timezone) {
  // The time zone counts only on the call that opens the pool; a later call with another zone gets
  // the same pool.
  if (!pool_) {
    auto opened = platform::db::Pool::open(conninfo(timezone), {8, std::chrono::seconds(30)});
    if (!opened) {
      ADD_FAILURE() << "cannot open pool: " << opened.error().message;
      return nullptr;
    }
    pool_ = *opened;
  }
  return pool_;
}

platform::db::Pool& TestDatabase::pool(const std::string& timezone) {
  return *sharedPool(timezone);
}

void TestDatabase::exportEnv() const {
  const ClusterInfo& c = cluster();
  ::setenv("DB_HOST", c.host.c_str(), 1);
  ::setenv("DB_PORT", c.port.c_str(), 1);
  ::setenv("DB_USER", c.user.c_str(), 1);
  ::setenv("DB_NAME", name_.c_str(), 1);
  ::unsetenv("DB_PASSWORD");
}

}  // namespace zentrik::testing
