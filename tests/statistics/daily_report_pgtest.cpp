/*
 * Drives the daily report through the admin trigger route, and in two tests through the job
 * function as well, with a fake bot API receiving the messages. Each test prepares projects,
 * points, goals and Telegram links with the fixture's helpers, triggers the report, then checks
 * the response, the texts sent per chat and the log. Together they separate what skips a user,
 * what is merely logged and what fails the whole run.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "statistics/jobs.h"
#include "support/log_capture.h"
#include "weekly_goals_fixture.h"

namespace zentrik::statistics {
namespace {

using testing::jsonBody;

class DailyReportTest : public GoalsRoutesTest {
 protected:
  platform::http::Response trigger() {
    return api_.callAs(admin_, "POST", "/daily-report/trigger");
  }
  // Marks the current week's priorities as confirmed by writing its year and week number to the
  // user's row. The report shows goal texts only for a user confirmed in this way.
  void confirmWeek(int64_t user_id) {
    auto [y, w] = week(0);
    sql("UPDATE users SET priorities_confirmed_year = $1, priorities_confirmed_week = $2 WHERE "
        "id = $3",
        y, w, user_id);
  }
};

TEST_F(DailyReportTest, LinkedUsersGetTheirWeekWithGoalsOnceConfirmed) {
  int64_t reading = project("Reading", alice_, 1);
  int64_t sport = project("Sport", alice_);
  points(reading, alice_, 0, 12.5);
  points(sport, alice_, 0, -3);
  points(sport, alice_, 1, 100);  // last week: not in this week's total
  goal(reading, 0, 10, 17.0, 1, alice_);
  confirmWeek(alice_);
  int64_t walk = project("Walk", bob_);
  points(walk, bob_, 0, 2);
  goal(walk, 0, 4, 8.0);  // bob has not confirmed: no goal texts, but the goal still scores
  // The second argument is the chat id that sentTo looks up later, so the two reports can be told
  // apart.
  link(alice_, 100);
  link(bob_, 200);

  testing::LogCapture log;
  platform::http::Response res = trigger();
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.body, "{\"message\":\"Daily report sent successfully\"}\n");
  EXPECT_TRUE(log.contains("Manual trigger: Sending daily report"));
  EXPECT_TRUE(log.contains("Scheduled task: Sending daily reports"));

  // Reading: 12.5 of 10..17 at priority 1 scores 117.86; Sport has no goal and joins no group:
  // groups 117.86, 100 (empty) and 120 (empty) average 112.62.
  ASSERT_EQ(sentTo(100).size(), 1u);
  const std::string alice_text = sentTo(100)[0];
  EXPECT_NE(alice_text.find("*📈 Отчет:*\n\n"), std::string::npos) << alice_text;
  EXPECT_NE(alice_text.find("*Reading*: +12.50 (Цель: 10.0–17.0)\n"), std::string::npos)
      << alice_text;
  // Once the week is confirmed, even a project without a goal gets a goal text, with a minimum of
  // 0.0. The total of -3.00 also shows that last week's 100 points were left out.
  EXPECT_NE(alice_text.find("*Sport*: -3.00 (Цель: мин. 0.0)\n"), std::string::npos) << alice_text;
  EXPECT_NE(alice_text.find("\n---\n*Общее выполнение целей*: 112.6%"), std::string::npos)
      << alice_text;
  // Comparing the whole list proves that bob got exactly one message and that no goal range
  // appears in it, while his percentage is still reported.
  EXPECT_EQ(sentTo(200),
            std::vector<std::string>{
                "*📈 Отчет:*\n\n*Walk*: +2.00\n\n---\n*Общее выполнение целей*: 86.7%"});
  EXPECT_TRUE(log.contains("Daily report sent to user " + std::to_string(alice_)));
  EXPECT_TRUE(log.contains("Daily report sent to user " + std::to_string(bob_)));
}

TEST_F(DailyReportTest, UsersWithoutProjectsOrLinksGetNothing) {
  project("Reading", alice_);  // not linked
  link(bob_, 200);             // no projects
  testing::LogCapture log;
  ASSERT_EQ(trigger().status, 200);
  EXPECT_TRUE(bot_api_.requests("sendMessage").empty());
  // A linked user without projects is passed over silently: neither a success nor an error line
  // may name him.
  for (const std::string& line : log.lines()) {
    EXPECT_EQ(line.find("user " + std::to_string(bob_)), std::string::npos) << line;
  }
}

TEST_F(DailyReportTest, NoLinkedUsersIsNoFailure) {
  testing::LogCapture log;
  platform::http::Response res = trigger();
  EXPECT_EQ(res.status, 200);
  EXPECT_TRUE(log.contains("No users with Telegram connected, skipping daily report"));
  // The scheduled job shares this outcome: having nobody to send to counts as success.
  ASSERT_TRUE(runDailyReportJob(api_.app()));
}

TEST_F(DailyReportTest, AFailedSendDoesNotStopTheOthers) {
  project("Reading", alice_);
  project("Walk", bob_);
  link(alice_, 100);
  link(bob_, 200);
  // Only the first send fails. Two requests afterwards mean the loop went on to the other user and
  // did not retry the failed one.
  bot_api_.replyOnce("sendMessage", testing::FakeTelegram::apiError(500, "Internal Server Error"));
  testing::LogCapture log;
  ASSERT_EQ(trigger().status, 200);
  EXPECT_EQ(bot_api_.requests("sendMessage").size(), 2u);
  // The user id is left out because the test does not depend on which user is served first.
  EXPECT_TRUE(log.contains("Error sending daily report to user "));
}

TEST_F(DailyReportTest, UnreadableLinksFailTheTriggerAndTheJob) {
  // Dropping the table makes the lookup of linked users fail before any report can be sent. Unlike
  // a single failed send, this has to surface as a 500 from the route and as an error status from
  // the job, both with the same text.
  sql("DROP TABLE telegram_integrations");
  testing::LogCapture log;
  platform::http::Response res = trigger();
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(jsonBody(res)["error"],
            "error getting users: relation \"telegram_integrations\" does not exist");
  EXPECT_TRUE(log.contains("Error in manual daily report trigger: error getting users: "));
  platform::Status job = runDailyReportJob(api_.app());
  ASSERT_FALSE(job);
  EXPECT_EQ(job.error().message,
            "error getting users: relation \"telegram_integrations\" does not exist");
}

}  // namespace
}  // namespace zentrik::statistics
