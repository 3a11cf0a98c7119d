// Starts and stops the throwaway PostgreSQL cluster of one test run:
//   zentrik_pg_fixture start   initdb + pg_ctl start on a free loopback port, then a template
//                              database with every migration applied
//   zentrik_pg_fixture stop    stops the cluster and removes its directory
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "server/migrations.h"
#include "support/fake_telegram.h"
#include "support/pg.h"
#include "support/pg_cluster.h"

namespace {

using namespace zentrik;

const char* kPgBin = "/usr/lib/postgresql/15/bin";

// initdb refuses to run as root; the cluster then belongs to the postgres account.
std::string asOwner(const std::string& cmd) {
  if (::geteuid() != 0) return cmd;
  return "runuser -u postgres -- " + cmd;
}

int run(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  // The number is the raw wait status from std::system, so on Linux a command that exits with 1 is
  // shown as 256.
  if (rc != 0) std::cerr << "command failed (" << rc << "): " << cmd << "\n";
  return rc;
}

int start() {
  std::string state_file = testing::clusterStateFile();
  auto old = testing::readClusterState();
  // A recorded directory means an earlier cluster was never stopped through stop(). Its server may
  // already be gone, so a failed pg_ctl is ignored and the directory is removed anyway.
  if (old.count("dir")) {
    run(asOwner(std::string(kPgBin) + "/pg_ctl -D " + old["dir"] +
                "/data -m immediate stop >/dev/null 2>&1"));
    std::filesystem::remove_all(old["dir"]);
  }

  // A writable array, because mkdtemp replaces the X characters in place.
  char tmpl[] = "/tmp/zentrik-pgtest-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  std::string dir = tmpl;
  // mkdtemp makes the directory private to its creator. Under root the server commands run as
  // postgres, which could not create the data directory inside it without this change of owner.
  if (::geteuid() == 0) {
    passwd* pw = ::getpwnam("postgres");
    if (pw == nullptr) {
      std::cerr << "running as root needs the postgres account (Debian's postgresql package)\n";
      return 1;
    }
    if (::chown(dir.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
      std::perror("chown");
      return 1;
    }
  }
  int port = testing::unusedLoopbackPort();
  if (port <= 0) {
    std::cerr << "no free loopback port\n";
    return 1;
  }
  {
    // Written before initdb so that stop(), or the next start(), can find the directory even when
    // a later step fails. It must also come before the first use of cluster(), which keeps what it
    // reads for the life of the process. The inner block closes the stream, so the port is on file
    // by then.
    std::ofstream out(state_file);
    out << "dir=" << dir << "\nport=" << port << "\n";
  }
  // Trust authentication lets the tests connect without a password, which is why the connection
  // strings carry none.
  if (run(asOwner(std::string(kPgBin) + "/initdb -D " + dir + "/data -U " + testing::kClusterUser +
                  " --auth=trust -E UTF8 --no-locale --no-sync >" + dir + "/initdb.log 2>&1")) !=
      0) {
    std::system(("cat " + dir + "/initdb.log >&2").c_str());
    return 1;
  }
  // Durability is pointless for a throwaway cluster; turning it off makes tests much faster.
  std::string opts = "-c listen_addresses=127.0.0.1 -c port=" + std::to_string(port) +
                     " -c unix_socket_directories=" + dir +
                     " -c fsync=off -c synchronous_commit=off -c full_page_writes=off"
                     " -c max_connections=400 -c shared_buffers=128MB";
  // With -w, pg_ctl returns only once the server is ready or 60 seconds have passed, so the
  // connection below needs no retry loop. The escaped quotes keep all server options together as
  // the single argument of -o.
  if (run(asOwner(std::string(kPgBin) + "/pg_ctl -D " + dir + "/data -w -t 60 -l " + dir +
                  "/server.log -o \"" + opts + "\" start >/dev/null")) != 0) {
    std::system(("cat " + dir + "/server.log >&2").c_str());
    return 1;
  }

  try {
    pqxx::connection c(testing::clusterConninfo("postgres"));
    pqxx::nontransaction tx(c);
    tx.exec(std::string("CREATE DATABASE ") + testing::kTemplateDatabase);
  } catch (const std::exception& e) {
    std::cerr << "cannot create template database: " << e.what() << "\n";
    return 1;
  }
  {
    // The block limits the life of the pool: PostgreSQL will not clone a template while other
    // sessions are connected to it, so none should outlast the migrations.
    auto pool = platform::db::Pool::open(testing::clusterConninfo(testing::kTemplateDatabase));
    if (!pool) {
      std::cerr << "cannot open template database: " << pool.error().message << "\n";
      return 1;
    }
    const auto& c = testing::cluster();
    std::string url = "postgres://" + c.user + "@" + c.host + ":" + c.port + "/" +
                      testing::kTemplateDatabase + "?sslmode=disable";
    // The pool and the address name the same database. Whatever the migrations create here is
    // copied into each database made with Kind::kMigrated.
    platform::Status st =
        server::runMigrationsFrom(**pool, url, {std::string(ZENTRIK_SOURCE_DIR) + "/migrations"});
    if (!st) {
      std::cerr << "migrations failed on the template: " << st.error().message << "\n";
      return 1;
    }
  }
  std::cout << "test cluster on 127.0.0.1:" << port << " in " << dir << "\n";
  return 0;
}

int stop() {
  auto state = testing::readClusterState();
  // With no recorded cluster there is nothing to do, so a second stop succeeds as well.
  if (!state.count("dir")) return 0;
  // Immediate mode skips the orderly shutdown, which would only tidy files that are deleted next.
  run(asOwner(std::string(kPgBin) + "/pg_ctl -D " + state["dir"] +
              "/data -m immediate stop >/dev/null"));
  std::filesystem::remove_all(state["dir"]);
  // The state file goes last: if removing the directory throws, the record remains and stop can be
  // run again.
  std::filesystem::remove(testing::clusterStateFile());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "start") return start();
  if (cmd == "stop") return stop();
  std::cerr << "usage: zentrik_pg_fixture start|stop\n";
  return 2;
}
