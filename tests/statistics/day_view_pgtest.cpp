/*
 * Runs the today-entries endpoint against a PostgreSQL database and compares the JSON it answers
 * with rows inserted just before. DayViewTest places entries, nodes and one draft around Moscow
 * midnight. Its tests either call the handler directly with a fixed instant, or go through the
 * route with an explicit date, since a routed request carries no instant. One large day is checked
 * as a single string, over a real socket and with a sink that refuses it. NewYorkDayViewTest
 * checks the day's bounds in a zone with another offset.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/http/router.h"
#include "platform/http/server.h"
#include "platform/http_client.h"
#include "statistics/day_view.h"
#include "statistics/progress_fixture.h"
#include "support/log_capture.h"

namespace zentrik::statistics {
namespace {

using platform::writeJson;

// The node scores in this fixture run from 1 to 9 without repeats, so a score in the answer tells
// which node it came from.
class DayViewTest : public MoscowProgressTest {
 protected:
  // Monday 10 March 2025, 12:00 in Moscow.
  const platform::Instant now_ = at("2025-03-10T12:00:00+03:00");

  void SetUp() override {
    // The base goes first because the inserts below use its users and database.
    MoscowProgressTest::SetUp();
    a_ = project("A", alice_);
    b_ = project("B", alice_);
    int64_t gone = project("Gone", alice_, /*deleted=*/true);

    // 06:00:00.750 UTC is 09:00:00.750 in Moscow. The fraction shows that created_date is cut to
    // whole seconds and not rounded up to 09:00:01.
    first_ = entry(alice_, "2025-03-10T06:00:00.750Z", "first ${0} ${1}");
    node(first_, a_, 1, alice_, "2025-03-10T06:00:00.750Z");
    node(first_, b_, 2, alice_, "2025-03-10T06:00:00.750Z");
    // The deleted project's node drops out; the others are numbered 0 and 1.
    second_ = entry(alice_, "2025-03-10T08:00:00Z", "${0} ${1} ${2}");
    node(second_, a_, 3, alice_, "2025-03-10T08:00:00Z");
    node(second_, gone, 4, alice_, "2025-03-10T08:00:00Z");
    node(second_, b_, 5, alice_, "2025-03-10T08:00:00Z");
    // 23:59 on Sunday in Moscow.
    sunday_ = scored(alice_, a_, 6, "2025-03-09T20:59:00Z");
    // Written today, but its only node is dated Sunday: no listed node today.
    moved_ = entry(alice_, "2025-03-10T07:00:00Z");
    // The entry is from Monday 10:00 in Moscow, its node from Sunday 15:00. The node's date picks
    // the day and the entry's time sorts within it, so moved_ stands before sunday_ in Sunday's
    // list.
    node(moved_, a_, 7, alice_, "2025-03-09T12:00:00Z");
    scored(bob_, project("Bob's", bob_), 8, "2025-03-10T09:00:00Z");

    draft_task_ = task("Run", alice_);
    // The draft's text comes from this reward message, and its one node from the reward of 9 on
    // project A.
    sql("UPDATE tasks SET reward_message = 'Ran ${0}' WHERE id = $1", draft_task_);
    reward(draft_task_, a_, 0, 9);
    draft(draft_task_, alice_, std::nullopt, true);
  }

  // The handler's answer at now_, its body made whole.
  platform::http::Response answer(const std::string& target, platform::Instant now) {
    // Going past the router lets the test choose the clock. A streamed answer has no complete body
    // yet, so materialize runs it to the end before the comparison.
    platform::http::Request req = request(alice_, target);
    return platform::http::materialize(
        getTodayEntriesHandler(api_.app(), req, core::UserId(alice_), now), req);
  }

  platform::OrderedJson day(const std::string& query) {
    platform::http::Response res = answer("/api/today-entries" + query, now_);
    EXPECT_EQ(res.status, 200) << res.body;
    return json(res);
  }

  // 3,000 entries of Tuesday 11 March, a second apart from 03:00 in Moscow, one node each: an
  // answer of some 400 KB, larger than the server holds before it sends the head. Returns the
  // bytes the day view answers for that date.
  std::string largeDay() {
    constexpr int kEntries = 3000;
    // One statement inserts both tables, so each node takes the id and time of its own entry.
    // Entry i lies i seconds after midnight UTC, and its number is kept in the text.
    sql("WITH made AS ("
        "  INSERT INTO entries (text, created_date, user_id)"
        "  SELECT 'entry ' || i, '2025-03-11T00:00:00Z'::timestamptz + make_interval(secs => i), $1"
        "  FROM generate_series(1, $2) AS i RETURNING id, created_date)"
        "INSERT INTO nodes (project_id, entry_id, score, user_id, created_date)"
        "  SELECT $3, id, 2.5, $1, created_date FROM made",
        alice_, kEntries, a_);
    // Indexed by the entry's number from 1 to 3000, so slot 0 stays unused.
    std::vector<int64_t> ids(kEntries + 1);
    // The ids are read back through the text, because SQL promises no link between the order of
    // the series and the ids given out. substr from 7 skips the six characters of "entry ", and
    // the LIKE leaves out the entries made in SetUp.
    for (const pqxx::row& r :
         sql("SELECT substr(text, 7)::int, id FROM entries WHERE text LIKE 'entry %'"))
      ids[r[0].as<int>()] = r[1].as<int64_t>();
    std::string want = "[";
    // Counts down because the list is newest first. Entry 3000 gives 03:50:00 and entry 61 gives
    // 03:01:01.
    for (int i = kEntries; i >= 1; --i) {
      if (i != kEntries) want += ',';
      want += fmt::format(
          R"({{"id":{},"text":"entry {}","created_date":"2025-03-11T{:02}:{:02}:{:02}+03:00",)"
          R"("nodes":[{{"project_name":"A","score":2.5,"index":0}}],"is_draft":false}})",
          ids[i], i, 3 + i / 3600, i / 60 % 60, i % 60);
    }
    return want + "]\n";
  }

  // The ids of the listed entries (0 for draft entries).
  std::vector<int64_t> ids(const platform::OrderedJson& list) {
    std::vector<int64_t> out;
    for (const auto& e : list) out.push_back(e["id"].get<int64_t>());
    return out;
  }

  // Filled by SetUp. The deleted project's id is not kept, since tests reach that project by name.
  int64_t a_ = 0, b_ = 0, first_ = 0, second_ = 0, sunday_ = 0, moved_ = 0, draft_task_ = 0;
};

TEST_F(DayViewTest, TodayListsDraftsFirstThenTheDaysEntriesNewestFirst) {
  platform::OrderedJson list = day("");
  // moved_ was written today but is absent, because its node is dated Sunday.
  EXPECT_EQ(ids(list), (std::vector<int64_t>{0, second_, first_}));
  // A draft has an empty created_date and carries task_id; the stored entry compared next has no
  // such key. The placeholder ${0} is passed on as it stands.
  EXPECT_EQ(writeJson(list[0]), R"({"id":0,"text":"Ran ${0}","created_date":"","nodes":[)"
                                R"({"project_name":"A","score":9,"index":0}],"is_draft":true,)"
                                R"("task_id":)" +
                                    std::to_string(draft_task_) + "}\n");
  EXPECT_EQ(writeJson(list[1]), R"({"id":)" + std::to_string(second_) +
                                    R"(,"text":"${0} ${1} ${2}",)"
                                    R"("created_date":"2025-03-10T11:00:00+03:00","nodes":[)"
                                    R"({"project_name":"A","score":3,"index":0},)"
                                    R"({"project_name":"B","score":5,"index":1}],)"
                                    R"("is_draft":false})"
                                    "\n");
  // Whole seconds in the zone's offset.
  EXPECT_EQ(list[2]["created_date"], "2025-03-10T09:00:00+03:00");

  // Naming today's date must give the same list as no date, draft included.
  EXPECT_EQ(day("?date=2025-03-10"), list);
  // Another day: the entries with nodes of that day (by the entry's time), no drafts.
  EXPECT_EQ(ids(day("?date=2025-03-09")), (std::vector<int64_t>{moved_, sunday_}));
}

TEST_F(DayViewTest, AProjectFilterKeepsTouchingEntriesWithAllTheirNodes) {
  struct Case {
    std::string query;
    std::vector<int64_t> want;
  };
  // "Gone" matches nothing although second_ has a node in it: a deleted project does not serve as
  // a filter. Empty parameters count as absent, so the last case equals the unfiltered list.
  for (const Case& c : std::vector<Case>{
           {"?project=A", {0, second_, first_}},
           {"?project=B", {second_, first_}},  // the draft names only A
           {"?project=b", {}},                 // names compare exactly
           {"?project=Gone", {}},
           {"?project=A&date=2025-03-09", {moved_, sunday_}},
           {"?project=&date=", {0, second_, first_}},
       }) {
    platform::OrderedJson list = day(c.query);
    EXPECT_EQ(ids(list), c.want) << c.query;
    // list[1] is first_, which has one node in A and one in B. The filter selects entries, not
    // nodes, so both remain.
    if (c.query == "?project=B") EXPECT_EQ(list[1]["nodes"].size(), 2u) << "A's node stays";
  }
}

TEST_F(DayViewTest, AnUnreadableDateIsRefused) {
  // The first date has the right shape but no such day exists; the others break the shape by a
  // missing zero, another order, a time part or a sign.
  for (const char* date :
       {"2025-02-30", "2025-3-10", "10.03.2025", "word", "2025-03-10T00:00:00Z", "+2025-03-10"}) {
    // A new capture for each date keeps a line logged for an earlier one from satisfying the
    // check.
    testing::LogCapture log;
    platform::http::Response res =
        as(alice_, "GET", std::string("/api/today-entries?date=") + date);
    EXPECT_EQ(res.status, 400) << date;
    EXPECT_EQ(res.body, R"({"error":"Invalid date format. Use YYYY-MM-DD"})"
                        "\n")
        << date;
    EXPECT_TRUE(log.contains("Error parsing date parameter: ")) << date;
  }
  // The control case: the same route accepts a well-formed date.
  EXPECT_EQ(as(alice_, "GET", "/api/today-entries?date=2025-03-10").status, 200);
}

TEST_F(DayViewTest, FailuresOfTheDraftsOnlyDropThemAndOfTheEntriesAnswer500) {
  // Renaming a table makes the queries that use it fail in PostgreSQL while the rest of the schema
  // keeps working.
  sql("ALTER TABLE task_drafts RENAME TO task_drafts_moved");
  {
    testing::LogCapture log;
    EXPECT_EQ(ids(day("")), (std::vector<int64_t>{second_, first_}));
    EXPECT_TRUE(log.contains("Error getting auto complete draft entries: "));
  }
  sql("ALTER TABLE nodes RENAME TO nodes_moved");
  testing::LogCapture log;
  platform::http::Response res = answer("/api/today-entries", now_);
  // The status can still be 500 because the query fails before any part of the list has gone out;
  // once a head is sent, its status is fixed.
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body,
            R"({"error":"Error querying today entries: relation \"nodes\" does not exist"})"
            "\n");
  EXPECT_TRUE(log.contains("Error querying today entries: relation \"nodes\" does not exist"));
}

TEST_F(DayViewTest, AZoneThatDoesNotLoadCountsTodayInUtc) {
  ::setenv("TIMEZONE", "Mars/Base", 1);
  testing::LogCapture log;
  // 23:30 UTC on Sunday is Monday in Moscow, but "today" is now UTC's Sunday, so Sunday's list
  // carries the draft.
  const platform::Instant late_sunday = at("2025-03-09T23:30:00Z");
  platform::http::Response res = answer("/api/today-entries", late_sunday);
  ASSERT_EQ(res.status, 200);
  // Both nodes fall on Sunday in either zone: 12:00 and 20:59 UTC are 15:00 and 23:59 in Moscow.
  // The draft in front is what shows that Sunday counted as today.
  EXPECT_EQ(ids(json(res)), (std::vector<int64_t>{0, moved_, sunday_}));
  EXPECT_TRUE(log.contains(
      "Warning: Invalid timezone 'Mars/Base': unknown time zone Mars/Base. Using UTC for today "
      "entries."));
}

TEST_F(DayViewTest, ALargeDayGivesTheSameBytesWholeAndSentInPieces) {
  const std::string want = largeDay();
  const std::string target = "/api/today-entries?date=2025-03-11";
  platform::http::Response whole = as(alice_, "GET", target);
  EXPECT_EQ(whole.status, 200);
  // Compared inside EXPECT_TRUE so that a failure prints two sizes and not two bodies of 400 KB.
  EXPECT_TRUE(whole.body == want) << whole.body.size() << " bytes, want " << want.size();

  platform::http::Server server(api_.router());
  // Port 0 lets the system pick a free port, which start returns.
  platform::Result<uint16_t> port = server.start("127.0.0.1", 0);
  ASSERT_TRUE(port) << port.error().message;
  platform::HttpRequest get;
  get.url = "http://127.0.0.1:" + std::to_string(*port) + target;
  get.headers = {{"Authorization", "Bearer " + api_.tokenFor(alice_)}};
  platform::Result<platform::HttpResponse> sent = platform::httpRequest(get);
  ASSERT_TRUE(sent) << sent.error().message;
  EXPECT_EQ(sent->status, 200);
  // The head leaves before the length of the body is known, so the body has to travel in chunks.
  EXPECT_EQ(sent->header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(sent->header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(sent->header("Content-Type"), "application/json");
  EXPECT_TRUE(sent->body == want) << sent->body.size() << " bytes, want " << want.size();
}

// Refuses the first piece, as the server's sink does for a client that went away.
class GoneClientSink final : public platform::http::BodySink {
 public:
  GoneClientSink() : BodySink(64 * 1024) {}
  // Public so that the test can read how often pass() ran.
  int pieces = 0;

 private:
  // Dropping text_ and returning false tells the producer to stop; a second call would show that
  // it carried on.
  bool pass() override {
    ++pieces;
    text_.clear();
    return false;
  }
};

TEST_F(DayViewTest, AnAnswerNoLongerWantedStopsWithoutAnErrorAndGivesItsConnectionBack) {
  largeDay();
  api_.app().DB->setMaxSize(1);
  // Not called through answer(), which would run the stream to its end before the sink could
  // refuse it.
  platform::http::Response res =
      getTodayEntriesHandler(api_.app(), request(alice_, "/api/today-entries?date=2025-03-11"),
                             core::UserId(alice_), now_);
  ASSERT_TRUE(res.stream);
  GoneClientSink sink;
  testing::LogCapture log;
  EXPECT_FALSE(res.stream(sink));
  EXPECT_EQ(sink.pieces, 1);
  // A client that leaves is no failure, so nothing may be logged.
  EXPECT_EQ(log.lines(), std::vector<std::string>{});
  // The pool's one connection is free again.
  EXPECT_EQ(sql("SELECT 7")[0][0].as<int>(), 7);
}

class NewYorkDayViewTest : public ProgressTest {
 protected:
  const char* zone() const override { return "America/New_York"; }
};

// The scores 1, 2, 4 and 8 sit one second before the day, on its first second, on its last second
// and on the next midnight. Only the middle two belong to it: the start is included, the end is
// not.
TEST_F(NewYorkDayViewTest, ADateListsTheNodesOfThatLocalDay) {
  int64_t a = project("A", alice_);
  // 10 March 2025 is the first day of daylight saving time: midnight is 04:00 UTC.
  scored(alice_, a, 1, "2025-03-10T03:59:59Z");
  int64_t midnight = scored(alice_, a, 2, "2025-03-10T04:00:00Z");
  int64_t late = scored(alice_, a, 4, "2025-03-11T03:59:59Z");
  scored(alice_, a, 8, "2025-03-11T04:00:00Z");

  platform::http::Response res = as(alice_, "GET", "/api/today-entries?date=2025-03-10");
  ASSERT_EQ(res.status, 200) << res.body;
  platform::OrderedJson list = json(res);
  // An ASSERT, because the lines below index both items.
  ASSERT_EQ(list.size(), 2u) << list.dump();
  EXPECT_EQ(list[0]["id"], late);
  EXPECT_EQ(list[0]["created_date"], "2025-03-10T23:59:59-04:00");
  EXPECT_EQ(list[1]["id"], midnight);
  EXPECT_EQ(list[1]["created_date"], "2025-03-10T00:00:00-04:00");
}

}  // namespace
}  // namespace zentrik::statistics
