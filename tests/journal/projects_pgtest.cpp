/*
 * Exercises the project routes (list, create, move, delete, priority, color) and the group
 * suggestions against a real PostgreSQL database. A test seeds rows with direct SQL, sends
 * requests as a chosen user, then checks both the answer and the rows left behind, since several
 * routes answer 200 without changing anything. Two users are set up so that ownership can be
 * checked: one user's writes must not reach the other's projects. The case tables run in order on
 * the same rows, so the expected state of one case is the starting state of the next. One test
 * also sends the list request through a real server socket and compares it with the in-process
 * answer.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/app.h"
#include "platform/db/async_reads.h"
#include "platform/http/server.h"
#include "support/api.h"
#include "support/log_capture.h"
#include "support/wire.h"

namespace zentrik::journal {
namespace {

using platform::OrderedJson;
using platform::http::Response;
using testing::Api;
using testing::jsonBody;

// One row of projects as stored. The optional fields mirror nullable columns: a project may have
// no owner and no priority, and no priority is different from priority 0.
struct ProjectRow {
  std::string name;
  bool deleted;
  std::optional<int64_t> user_id;
  std::string color;
  std::optional<int64_t> priority;
};

// GoogleTest builds a new fixture for each test, so the members start afresh. The tests also count
// on finding no earlier projects: one expects the whole table to hold exactly one row.
class ProjectRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    alice_ = api_.createUser("alice@example.com");
    bob_ = api_.createUser("bob@example.com");
  }

  // Runs one statement outside a transaction block, so its effect is committed at once and visible
  // to the connections the handlers use. A failed statement marks the test as failed and yields an
  // empty result.
  template <typename... Args>
  pqxx::result sql(const std::string& query, Args&&... args) {
    auto r = api_.db().pool().exec(
        [&](pqxx::nontransaction& tx) { return tx.exec_params(query, args...); });
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : pqxx::result();
  }

  // Inserts directly, bypassing the create route, so a test can set up states such as deleted or
  // ownerless rows. An empty optional is stored as NULL. The color is always #111111, which later
  // checks use to prove that a color was left alone.
  int64_t project(const std::string& name, std::optional<int64_t> owner,
                  std::optional<int> priority = std::nullopt, bool deleted = false) {
    return sql("INSERT INTO projects (name, deleted, user_id, color, priority) "
               "VALUES ($1, $2, $3, '#111111', $4) RETURNING id",
               name, deleted, owner, priority)[0][0]
        .as<int64_t>();
  }

  // Reads by id with no filter on owner or deleted, so it also sees rows that the list route
  // hides.
  ProjectRow row(int64_t id) {
    pqxx::result r =
        sql("SELECT name, deleted, user_id, color, priority FROM projects WHERE id = $1", id);
    EXPECT_EQ(r.size(), 1u);
    // EXPECT_EQ records the failure but goes on, so this guard keeps the code below from indexing
    // a missing row.
    if (r.empty()) return {};
    // get returns an empty optional for NULL, whereas as would throw; that is why the two nullable
    // columns are read differently.
    return {r[0][0].as<std::string>(), r[0][1].as<bool>(), r[0][2].get<int64_t>(),
            r[0][3].as<std::string>(), r[0][4].get<int64_t>()};
  }

  // One entry with one node of `project_id` for the project's owner.
  void node(int64_t project_id, double score) {
    // The entry has to be inserted first because the node stores its id. Both rows are written for
    // alice_, so this helper suits only her projects.
    int64_t entry = sql("INSERT INTO entries (text, created_date, user_id) VALUES ('${0}', "
                        "NOW(), $1) RETURNING id",
                        alice_)[0][0]
                        .as<int64_t>();
    sql("INSERT INTO nodes (project_id, entry_id, score, user_id, created_date) "
        "VALUES ($1, $2, $3, $4, NOW())",
        project_id, entry, score, alice_);
  }

  // The goal is stored under alice_, as in node, so project_id should be one of hers.
  void goal(int64_t project_id, int year, int week, double min) {
    sql("INSERT INTO weekly_goals (project_id, goal_year, goal_week, min_goal_score, user_id) "
        "VALUES ($1, $2, $3, $4, $5)",
        project_id, year, week, min, alice_);
  }

  // (year, week, min goal) of the project's weekly goals, in week order.
  std::vector<std::tuple<int, int, double>> goals(int64_t project_id) {
    std::vector<std::tuple<int, int, double>> out;
    // The ordering makes the result comparable with a literal list: week 10 of 2025 comes before
    // week 11 however the rows were inserted.
    for (const auto& r : sql("SELECT goal_year, goal_week, min_goal_score FROM weekly_goals "
                             "WHERE project_id = $1 ORDER BY goal_year, goal_week",
                             project_id))
      out.emplace_back(r[0].as<int>(), r[1].as<int>(), r[2].as<double>());
    return out;
  }

  // The query takes no parameters, so callers paste ids into the text. It must return one row
  // whose first column is an integer.
  int64_t count(const std::string& query) { return sql(query)[0][0].as<int64_t>(); }

  Response as(int64_t user, const std::string& method, const std::string& path,
              const std::string& body = "") {
    return api_.callAs(user, method, path, body);
  }

  // Gives "" when the answer has no error key, which lets a case table use "" as the expected
  // error of a successful request.
  std::string error(const Response& res) { return jsonBody(res).value("error", ""); }

  Api api_;
  int64_t alice_ = 0;
  int64_t bob_ = 0;
};

// The rows are inserted out of order on purpose for the check: neither id order nor insertion
// order gives the expected list. Priorities ascend 0, 1, 2, then projects without one follow by
// name, alpha before beta. The deleted row and Bob's row must be absent.
TEST_F(ProjectRoutesTest, ListsLiveProjectsByPriorityThenName) {
  int64_t p2 = project("Two", alice_, 2);
  int64_t b = project("beta", alice_);
  int64_t p1 = project("One", alice_, 1);
  int64_t a = project("alpha", alice_);
  int64_t zero = project("Zero", alice_, 0);
  project("Gone", alice_, 1, /*deleted=*/true);
  project("Other", bob_, 1);

  Response res = as(alice_, "GET", "/projects");
  ASSERT_EQ(res.status, 200) << res.body;
  auto id = [](int64_t v) { return std::to_string(v); };
  // The whole body is compared as text, so key order and the final newline are part of what is
  // checked. A project without a priority has no priority key at all, while priority 0 is written
  // out.
  EXPECT_EQ(res.body, "[{\"project_id\":" + id(zero) +
                          ",\"project_name\":\"Zero\",\"priority\":0,\"color\":\"#111111\"},"
                          "{\"project_id\":" +
                          id(p1) +
                          ",\"project_name\":\"One\",\"priority\":1,\"color\":\"#111111\"},"
                          "{\"project_id\":" +
                          id(p2) +
                          ",\"project_name\":\"Two\",\"priority\":2,\"color\":\"#111111\"},"
                          "{\"project_id\":" +
                          id(a) +
                          ",\"project_name\":\"alpha\",\"color\":\"#111111\"},"
                          "{\"project_id\":" +
                          id(b) + ",\"project_name\":\"beta\",\"color\":\"#111111\"}]\n");

  EXPECT_EQ(as(bob_, "GET", "/projects").body.find("Two"), std::string::npos);
  // A user without projects gets an empty array, and a request without a user gets 401 instead of
  // an empty list.
  int64_t carol = api_.createUser("carol@example.com");
  EXPECT_EQ(as(carol, "GET", "/projects").body, "[]\n");
  EXPECT_EQ(api_.call("GET", "/projects").status, 401);
}

// Over the wire the list is read from the network thread: it must be the very answer the
// handler gives in process, and the handler still answers what cannot be read there.
TEST_F(ProjectRoutesTest, TheListReadOnTheNetworkThreadIsTheHandlersList) {
  project("Two", alice_, 2);
  project("alpha", alice_);
  project("Zero", alice_, 0);
  project("Gone", alice_, 1, /*deleted=*/true);
  project("Other", bob_, 1);
  // The in-process answer is the reference for every comparison below. The check after it makes
  // sure the reference really holds projects, so that two empty or failed answers cannot pass as
  // equal.
  const std::string expected = as(alice_, "GET", "/projects").body;
  ASSERT_NE(expected.find("Zero"), std::string::npos);

  // A single network thread means only one database connection has to open before direct reads can
  // begin. Port 0 lets the system choose a free port, which start returns.
  platform::http::Server server(api_.router(), {.io_threads = 1, .worker_threads = 2});
  platform::Result<uint16_t> port = server.start("127.0.0.1", 0);
  ASSERT_TRUE(port) << port.error().message;
  const std::string request = "GET /projects HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer " +
                              api_.tokenFor(alice_) + "\r\nConnection: close\r\n\r\n";
  // The first requests fall back while the thread's connection is being opened.
  for (int i = 0; i < 500 && api_.app().reads->answered() < 3; ++i) {
    // Each answer must match the reference whether it was read directly or fell back to the
    // handler. The loop ends once three direct reads are counted, or after 500 requests.
    std::optional<testing::WireAnswer> answer = testing::roundTrip(*port, request);
    ASSERT_TRUE(answer) << i;
    ASSERT_EQ(answer->status, 200) << i;
    ASSERT_EQ(answer->body, expected) << i;
    // Pauses only while no direct read has happened yet, giving the connection time to open. With
    // 499 pauses of 5 ms at most, the waiting stays near 2.5 seconds.
    if (i > 0 && api_.app().reads->answered() == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Without this check the test would also pass if all requests had fallen back to the handler.
  EXPECT_GE(api_.app().reads->answered(), 3u);

  // A token check refused there is the handler's refusal too.
  std::optional<testing::WireAnswer> refused =
      testing::roundTrip(*port, "GET /projects HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(refused->body, api_.call("GET", "/projects").body);
  server.stop();
}

// Checks which body shapes and number forms the priority route accepts, and that its count reports
// the entries it took from the request, not the rows it changed.
TEST_F(ProjectRoutesTest, PriorityUpdateReadsArraysAndWrappedBodies) {
  int64_t p3 = project("P3", alice_, 9);
  int64_t p4 = project("P4", alice_, 9);
  int64_t theirs = project("Theirs", bob_, 9);
  const std::string s3 = std::to_string(p3);
  const std::string s4 = std::to_string(p4);

  // p3 and p4 are the priorities stored after the request, with an empty optional for NULL.
  struct Case {
    std::string body;
    int status;
    std::string answer;  // message, or error
    std::optional<int64_t> p3;
    std::optional<int64_t> p4;
  };
  // Both rows start at 9 and each case builds on the one before. Null and the string "NULL" both
  // clear a priority. Fractions are cut toward zero: an id ending in .9 still finds its project,
  // 2.7 is stored as 2 and -3.5 as -3. Entries that are not objects, or whose id is a string, are
  // skipped without being counted. In the 1e12 case the valid 7 for p4 comes first, yet p4 stays
  // at -3, so the updates succeed or fail together.
  const std::vector<Case> cases = {
      {"[{\"id\":" + s3 + ",\"priority\":1},{\"id\":" + s4 + ",\"priority\":null}]", 200,
       "Updated priorities for 2 projects", 1, std::nullopt},
      {"{\"body\":[{\"id\":" + s3 + ",\"priority\":\"NULL\"}]}", 200,
       "Updated priorities for 1 projects", std::nullopt, std::nullopt},
      {"[{\"id\":" + s3 + ".9,\"priority\":2.7},{\"id\":" + s4 + ",\"priority\":-3.5}]", 200,
       "Updated priorities for 2 projects", 2, -3},
      {"[{\"id\":" + s3 + ",\"priority\":5},7,{\"id\":\"" + s4 + "\",\"priority\":1}]", 200,
       "Updated priorities for 1 projects", 5, -3},
      // A priority the column cannot hold fails the whole update instead of being changed.
      {"[{\"id\":" + s4 + ",\"priority\":7},{\"id\":" + s3 + ",\"priority\":1e12}]", 500,
       "Error updating project " + s3 +
           ": value \"1000000000000\" is out of range for type integer",
       5, -3},
      // An id no project can have is counted and changes nothing.
      {"[{\"id\":1e20,\"priority\":1}]", 200, "Updated priorities for 1 projects", 5, -3},
      {"[]", 400, "No projects to update", 5, -3},
      {"{\"body\":[]}", 400, "No projects to update", 5, -3},
      {"{\"items\":[{\"id\":" + s3 + ",\"priority\":1}]}", 400, "No projects to update", 5, -3},
      {"[{\"id\":\"" + s3 + "\",\"priority\":1}]", 400, "No projects to update", 5, -3},
      {"not json", 400, "Invalid request body", 5, -3},
      {"\"text\"", 400, "Invalid request body", 5, -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Response res = as(alice_, "POST", "/project/priority", c.body);
    EXPECT_EQ(res.status, c.status);
    OrderedJson body = jsonBody(res);
    if (c.status == 200) {
      EXPECT_EQ(body.value("message", ""), c.answer);
      // The count starts at offset 23, right after "Updated priorities for "; stoi reads the
      // digits and stops at the space, so "2 projects" gives 2.
      EXPECT_EQ(body["updated"].get<int>(), std::stoi(c.answer.substr(23)));
    } else {
      EXPECT_EQ(body.value("error", ""), c.answer);
    }
    // The rows are checked after refused requests too, which shows that a 400 or 500 left them
    // unchanged.
    EXPECT_EQ(row(p3).priority, c.p3);
    EXPECT_EQ(row(p4).priority, c.p4);
  }

  // Someone else's project id is counted but left alone.
  testing::LogCapture log;
  // The log capture must exist before this request, because the messages checked below are written
  // while it is handled.
  Response res = as(alice_, "POST", "/project/priority",
                    "[{\"id\":" + std::to_string(theirs) + ",\"priority\":1}]");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(jsonBody(res)["updated"], 1);
  EXPECT_EQ(row(theirs).priority, 9);
  EXPECT_TRUE(log.contains("Received direct array format with 1 items"));
  EXPECT_TRUE(log.contains("Successfully parsed 1 projects to update"));
}

// The route checks only length and the leading hash, not that the rest are hex digits.
TEST_F(ProjectRoutesTest, ColourMustBeSevenBytesBehindAHash) {
  int64_t mine = project("Mine", alice_);
  int64_t theirs = project("Theirs", bob_);
  const std::string id = std::to_string(mine);
  struct Case {
    std::string body;
    int status;
    std::string error;
    std::string color_after;
  };
  // #zzzzzz is accepted and then stays as the stored color through all the refusals that follow.
  // FF57330 has seven bytes but no hash, #F53 has four and #FF57330 has eight. The keys ID and
  // Color also work, so key case does not matter. An id of 1.5 is refused here, although the
  // priority route would cut it to 1.
  const std::vector<Case> cases = {
      {"{\"id\":" + id + ",\"color\":\"#FF5733\"}", 200, "", "#FF5733"},
      {"{\"id\":" + id + ",\"color\":\"#ff5733\"}", 200, "", "#ff5733"},
      {"{\"ID\":" + id + ",\"Color\":\"#zzzzzz\"}", 200, "", "#zzzzzz"},
      {"{\"id\":" + id + ",\"color\":\"FF57330\"}", 400,
       "color must be in HEX format (e.g., #FF5733)", "#zzzzzz"},
      {"{\"id\":" + id + ",\"color\":\"#F53\"}", 400, "color must be in HEX format (e.g., #FF5733)",
       "#zzzzzz"},
      {"{\"id\":" + id + ",\"color\":\"#FF57330\"}", 400,
       "color must be in HEX format (e.g., #FF5733)", "#zzzzzz"},
      {"{\"id\":" + id + ",\"color\":\"\"}", 400, "color is required", "#zzzzzz"},
      {"{\"color\":\"#FF5733\"}", 400, "id is required", "#zzzzzz"},
      {"{\"id\":1.5,\"color\":\"#FF5733\"}", 400, "Invalid request body", "#zzzzzz"},
      {"{\"id\":\"1\",\"color\":\"#FF5733\"}", 400, "Invalid request body", "#zzzzzz"},
      {"[1]", 400, "Invalid request body", "#zzzzzz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Response res = as(alice_, "POST", "/project/color", c.body);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(error(res), c.error);
    EXPECT_EQ(row(mine).color, c.color_after);
  }
  Response ok = as(alice_, "POST", "/project/color", "{\"id\":" + id + ",\"color\":\"#ABCDEF\"}");
  EXPECT_EQ(ok.body, "{\"color\":\"#ABCDEF\",\"id\":" + id +
                         ",\"message\":\"Project color updated successfully\"}\n");

  // Another user's project gets 200 but keeps its color, unlike move and delete, which answer 404.
  Response other = as(alice_, "POST", "/project/color",
                      "{\"id\":" + std::to_string(theirs) + ",\"color\":\"#ABCDEF\"}");
  EXPECT_EQ(other.status, 200);
  EXPECT_EQ(row(theirs).color, "#111111");
}

// Sends three moves of the same project in turn: to its own name, to a name no live project of the
// caller has, and to the name of another live project of the caller. The first two rename; the
// third merges.
TEST_F(ProjectRoutesTest, MoveRenamesOrMergesIntoTheCallersProject) {
  int64_t run = project("Run", alice_, 3);
  int64_t sport = project("Sport", alice_, 1);
  project("Jog", bob_);                        // another user's name does not stop a rename
  project("Jog", alice_, std::nullopt, true);  // nor does a deleted project's
  node(run, 5);
  node(run, 2);
  node(sport, 1);
  goal(run, 2025, 10, 7);  // the target has this week: the target's goal wins
  goal(sport, 2025, 10, 3);
  goal(run, 2025, 11, 4);  // moves to the target

  // Moving a project to the name it already has must count as a rename. Treating it as a merge
  // target would merge the project into itself and delete it.
  Response res = as(alice_, "POST", "/project/move",
                    "{\"id\":" + std::to_string(run) + ",\"new_name\":\"Run\"}");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.body, "{\"message\":\"Project renamed successfully\",\"project_id\":" +
                          std::to_string(run) + "}\n");

  res = as(alice_, "POST", "/project/move",
           "{\"id\":" + std::to_string(run) + ",\"new_name\":\"Jog\"}");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(row(run).name, "Jog");

  // Sport is a live project of the caller, so this merges, and the answer carries the target's id
  // instead of the one sent.
  res = as(alice_, "POST", "/project/move",
           "{\"id\":" + std::to_string(run) + ",\"new_name\":\"Sport\"}");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.body, "{\"message\":\"Project moved successfully\",\"project_id\":" +
                          std::to_string(sport) + "}\n");

  EXPECT_TRUE(row(run).deleted);
  // The target keeps its own name and its priority 1; the source's priority 3 is not carried over.
  ProjectRow target = row(sport);
  EXPECT_EQ(target.name, "Sport");
  EXPECT_EQ(target.priority, 1);
  EXPECT_FALSE(target.deleted);
  // Two nodes came from the source and one was already on the target, which makes three.
  EXPECT_EQ(count("SELECT count(*) FROM nodes WHERE project_id = " + std::to_string(sport)), 3);
  EXPECT_EQ(goals(run).size(), 0u);
  // Week 10 keeps the target's 3 and the source's 7 is dropped; week 11 arrives with its 4. The
  // source is left with no goals, including the one that lost.
  EXPECT_EQ(goals(sport),
            (std::vector<std::tuple<int, int, double>>{{2025, 10, 3}, {2025, 11, 4}}));
  EXPECT_EQ(as(alice_, "GET", "/projects").body.find("Jog"), std::string::npos);
}

TEST_F(ProjectRoutesTest, MoveAndDeleteRefuseOtherUsersProjects) {
  int64_t theirs = project("Theirs", bob_);
  int64_t ownerless = project("Shared", std::nullopt);
  int64_t mine = project("Mine", alice_);
  for (const char* path : {"/project/move", "/project/delete"}) {
    // Bob's project, an ownerless one, an unused id and an id beyond 32 bits all get the same 404,
    // so the answer does not reveal which of them exist. The delete route is sent new_name as well
    // and still reaches the lookup.
    for (int64_t id : {theirs, ownerless, int64_t{999999}, int64_t{99999999999}}) {
      SCOPED_TRACE(std::string(path) + " " + std::to_string(id));
      Response res =
          as(alice_, "POST", path, "{\"id\":" + std::to_string(id) + ",\"new_name\":\"X\"}");
      EXPECT_EQ(res.status, 404);
      EXPECT_EQ(error(res), "Project not found");
    }
  }
  EXPECT_EQ(row(theirs).name, "Theirs");
  EXPECT_FALSE(row(theirs).deleted);

  struct Case {
    std::string path;
    std::string body;
    std::string error;
  };
  const std::string m = std::to_string(mine);
  // These use the caller's own project or an unreadable body, so the 400 comes from checking the
  // body and not from ownership. An empty body counts as invalid, the same as a field of the wrong
  // type.
  const std::vector<Case> cases = {
      {"/project/move", "{\"id\":" + m + ",\"new_name\":\"\"}", "new_name is required"},
      {"/project/move", "{\"id\":" + m + "}", "new_name is required"},
      {"/project/move", "{\"id\":\"x\",\"new_name\":\"A\"}", "Invalid request body"},
      {"/project/delete", "{\"id\":true}", "Invalid request body"},
      {"/project/delete", "", "Invalid request body"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body);
    Response res = as(alice_, "POST", c.path, c.body);
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(error(res), c.error);
  }
}

TEST_F(ProjectRoutesTest, DeleteKeepsNodesAndDropsWeeklyGoals) {
  int64_t sport = project("Sport", alice_);
  node(sport, 4);
  goal(sport, 2025, 1, 2);
  goal(sport, 2025, 2, 2);
  // The second round deletes a project that is already deleted and must get the same 200, so a
  // repeated request does no harm.
  for (int round = 0; round < 2; ++round) {
    Response res = as(alice_, "POST", "/project/delete", "{\"id\":" + std::to_string(sport) + "}");
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.body, "{\"message\":\"Project deleted successfully\"}\n");
  }
  EXPECT_TRUE(row(sport).deleted);
  EXPECT_EQ(goals(sport).size(), 0u);
  // The node still points at the deleted project, so recorded scores outlive it, while both weekly
  // goals are gone.
  EXPECT_EQ(count("SELECT count(*) FROM nodes WHERE project_id = " + std::to_string(sport)), 1);
  EXPECT_EQ(as(alice_, "GET", "/projects").body, "[]\n");
}

TEST_F(ProjectRoutesTest, CreateRefusesOnlyTheCallersLiveName) {
  project("Sport", alice_);
  project("Old", alice_, std::nullopt, /*deleted=*/true);
  project("Bobs", bob_);

  Response res = as(alice_, "POST", "/project/create", R"({"name":"Sport"})");
  EXPECT_EQ(res.status, 409);
  EXPECT_EQ(error(res), "Project with this name already exists");

  // Each name is free for a different reason: Old belongs to a deleted project, Bobs to another
  // user, sport differs in case, and " Sport" has a leading space that is not trimmed.
  for (const char* name : {"Old", "Bobs", "sport", " Sport"}) {
    SCOPED_TRACE(name);
    res = as(alice_, "POST", "/project/create", OrderedJson{{"name", name}}.dump());
    ASSERT_EQ(res.status, 200) << res.body;
    OrderedJson body = jsonBody(res);
    EXPECT_EQ(body["message"], "Project created successfully");
    EXPECT_EQ(body["project_name"], name);
    ProjectRow created = row(body["project_id"].get<int64_t>());
    EXPECT_EQ(created.name, name);
    EXPECT_EQ(created.user_id, alice_);
    EXPECT_EQ(created.priority, std::nullopt);
    // The request names no color, so the server picks one; only its shape is checked, not its
    // value.
    EXPECT_EQ(created.color.size(), 7u);
    EXPECT_EQ(created.color[0], '#');
  }
  EXPECT_EQ(error(as(alice_, "POST", "/project/create", R"({"name":""})")), "name is required");
  EXPECT_EQ(error(as(alice_, "POST", "/project/create", R"({"name":1})")), "Invalid request body");
}

// A NUL byte cannot be stored in text; it must fail the write, never store a shortened value.
TEST_F(ProjectRoutesTest, NulByteIsRefusedInsteadOfCuttingTheValueShort) {
  int64_t mine = project("Mine", alice_);
  const std::string id = std::to_string(mine);
  const std::string refused = "invalid byte sequence for encoding \"UTF8\": 0x00";
  struct Case {
    std::string path;
    std::string body;
    std::string error;
  };
  // The JSON escape becomes a real zero byte, and each case fails at the first statement that
  // receives the value: the existence check, the target lookup or the update itself. The color
  // still has seven bytes behind a hash when the zero byte is counted, so it passes the format
  // check and is refused only by the database.
  const std::vector<Case> cases = {
      {"/project/create", R"({"name":"Sp\u0000ort"})",
       "Error checking project existence: " + refused},
      {"/project/move", "{\"id\":" + id + R"(,"new_name":"Sp\u0000ort"})",
       "Error querying target project: " + refused},
      {"/project/color", "{\"id\":" + id + R"(,"color":"#FF\u0000733"})",
       "Error updating project color: " + refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Response res = as(alice_, "POST", c.path, c.body);
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(error(res), c.error);
  }
  // Only the seeded project remains, so the refused create left no row with a shortened name.
  EXPECT_EQ(count("SELECT count(*) FROM projects"), 1);
  EXPECT_EQ(row(mine).name, "Mine");
  EXPECT_EQ(row(mine).color, "#111111");
}

// Reads the suggestions straight after each write with no waiting, so a write must have brought
// them up to date before its answer is returned.
TEST_F(ProjectRoutesTest, GroupSuggestionsFollowProjectWrites) {
  EXPECT_EQ(as(alice_, "GET", "/api/group-suggestions").body, "[]\n");
  ASSERT_EQ(as(alice_, "POST", "/project/create", R"({"name":"Zeta"})").status, 200);
  Response created = as(alice_, "POST", "/project/create", R"({"name":"Alpha"})");
  ASSERT_EQ(created.status, 200);
  ASSERT_EQ(as(bob_, "POST", "/project/create", R"({"name":"Bobs"})").status, 200);
  // Zeta was created first, so this order shows sorting by name; Bob's project must not appear in
  // Alice's list.
  EXPECT_EQ(as(alice_, "GET", "/api/group-suggestions").body, "[\"Alpha\",\"Zeta\"]\n");

  int64_t alpha = jsonBody(created)["project_id"];
  ASSERT_EQ(as(alice_, "POST", "/project/move",
               "{\"id\":" + std::to_string(alpha) + ",\"new_name\":\"Beta\"}")
                .status,
            200);
  // A rename replaces the old name instead of adding a second one, and the delete below removes
  // it.
  EXPECT_EQ(as(alice_, "GET", "/api/group-suggestions").body, "[\"Beta\",\"Zeta\"]\n");
  ASSERT_EQ(as(alice_, "POST", "/project/delete", "{\"id\":" + std::to_string(alpha) + "}").status,
            200);
  EXPECT_EQ(as(alice_, "GET", "/api/group-suggestions").body, "[\"Zeta\"]\n");
}

// PostgreSQL needs a unique index to refresh a materialized view concurrently, so dropping it
// makes the refresh fail while the project insert still works.
TEST_F(ProjectRoutesTest, FailedRefreshOnlyWarns) {
  // Without its unique index the view cannot be refreshed concurrently.
  sql("DROP INDEX user_group_suggestions_mv_user_group_unique");
  testing::LogCapture log;
  Response res = as(alice_, "POST", "/project/create", R"({"name":"Sport"})");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_TRUE(log.contains("Error refreshing user_group_suggestions_mv: "));
  EXPECT_TRUE(log.contains("Warning: Failed to refresh group suggestions MV: "));
  // The row is there although the refresh failed, so that failure neither undoes the create nor
  // changes its 200.
  EXPECT_EQ(count("SELECT count(*) FROM projects WHERE name = 'Sport'"), 1);
}

}  // namespace
}  // namespace zentrik::journal
