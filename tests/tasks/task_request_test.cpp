/*
 * Checks the parsing of task bodies and the rules applied to a parsed request, with no server or
 * database. The first two tests go through parseTaskRequest with JSON text. The others fill a
 * TaskRequest by hand or pass a policy directly, so they test the rules apart from the parser.
 */
#include "tasks/task_request.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zentrik::tasks {
namespace {

TEST(TaskRequestTest, ReadsEveryFieldWithDecoderRules) {
  // Keys match whatever their case, as "NAME" and "Reward_Policy" show, and unknown keys are
  // ignored.
  platform::Result<TaskRequest> r = parseTaskRequest(R"({
      "NAME": "n", "progression_base": 2.5, "reward_message": null, "repetition_period": "1 day",
      "wishlist_id": 7, "Reward_Policy": "general", "group_name": "",
      "rewards": [{"position": 2, "project_name": "P", "value": -1.5, "use_progression": true},
                  null],
      "subtasks": [{"id": 3, "name": "s", "position": 1, "rewards": null}],
      "is_test": true, "words_count": 4, "max_cards": null, "dictionary_ids": [5, null],
      "is_purchase": false, "purchase_boards": [{"group_name": ""}], "unknown": {"x": 1}})");
  // Stops here on failure, because the lines below read through the result.
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->name, "n");
  EXPECT_EQ(r->progression_base, 2.5);
  // A null leaves the optional empty, while the empty group_name below is kept as an empty string.
  EXPECT_FALSE(r->reward_message);
  EXPECT_EQ(r->wishlist_id, 7);
  EXPECT_EQ(r->reward_policy, "general");
  EXPECT_EQ(r->group_name, "");
  ASSERT_EQ(r->rewards.size(), 2u);
  EXPECT_EQ(r->rewards[0].position, 2);
  EXPECT_EQ(r->rewards[0].value, -1.5);
  EXPECT_TRUE(r->rewards[0].use_progression);
  // A null element is not dropped: it becomes a reward with default fields, so the array still has
  // two. In the same way [5, null] is read as 5 and 0 further down.
  EXPECT_EQ(r->rewards[1].project_name, "");
  ASSERT_EQ(r->subtasks.size(), 1u);
  EXPECT_EQ(r->subtasks[0].id, 3);
  EXPECT_EQ(r->subtasks[0].position, 1);
  EXPECT_FALSE(r->subtasks[0].reward_message);
  EXPECT_TRUE(r->is_test);
  EXPECT_EQ(r->words_count, 4);
  EXPECT_FALSE(r->max_cards);
  EXPECT_EQ(r->dictionary_ids, (std::vector<int64_t>{5, 0}));
  ASSERT_EQ(r->purchase_boards.size(), 1u);
  EXPECT_EQ(r->purchase_boards[0].board_id, 0);
  EXPECT_EQ(r->purchase_boards[0].group_name, "");
}

TEST(TaskRequestTest, RefusesValuesThatDoNotFitTheirField) {
  // 9223372036854775808 is one more than a signed 64-bit integer can hold. 1e3 is a whole number
  // by value, yet its notation is refused for an integer field. Numbers in quotes are not
  // converted.
  for (const char* body :
       {"", "[]", "\"x\"", R"({"name": 1})", R"({"wishlist_id": 9223372036854775808})",
        R"({"wishlist_id": 1.5})", R"({"is_test": "true"})", R"({"rewards": {}})",
        R"({"rewards": [[]]})", R"({"subtasks": [{"position": "1"}]})",
        R"({"purchase_boards": [{"board_id": 1e3}]})", R"({"progression_base": "2"})",
        R"({"name": "x", "dictionary_ids": [1.5]})"}) {
    EXPECT_FALSE(parseTaskRequest(body)) << body;
  }
  // A body of null is accepted although an empty body is not.
  EXPECT_TRUE(parseTaskRequest("null"));
}

TEST(TaskRequestTest, WishTaskRules) {
  // An empty refusal means that the request is allowed.
  struct Case {
    std::optional<std::string> period;
    std::optional<std::string> date;
    std::optional<double> base;
    std::optional<std::string> refusal;
  };
  const std::string periodic = "Tasks linked to wishlist items cannot be periodic";
  const std::string progression = "Tasks linked to wishlist items cannot have progression";
  // Period and date are judged as a pair: both blank or both zero passes, and a zero beside a
  // blank or missing partner is refused. Surrounding whitespace does not matter, but "0day" and
  // "00:00:00" do not count as zero. For progression the mere presence of a base is enough, so 0.0
  // is refused too.
  for (const Case& c : std::vector<Case>{
           {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
           {" ", "", std::nullopt, std::nullopt},
           {"0 day", "0 week", std::nullopt, std::nullopt},
           {" 0 days ", "\t0 month", std::nullopt, std::nullopt},
           {"0 day", std::nullopt, std::nullopt, periodic},
           {std::nullopt, "0 week", std::nullopt, periodic},
           {"0 day", " ", std::nullopt, periodic},
           {"00:00:00", "0 week", std::nullopt, periodic},
           {"0day", "0 week", std::nullopt, periodic},
           {"1 day", "0 week", std::nullopt, periodic},
           {std::nullopt, std::nullopt, 0.0, progression},
           {"0 day", "0 week", 5.0, progression},
       }) {
    TaskRequest req;
    req.repetition_period = c.period;
    req.repetition_date = c.date;
    req.progression_base = c.base;
    EXPECT_EQ(checkWishTaskRules(req), c.refusal)
        << c.period.value_or("<nil>") << " / " << c.date.value_or("<nil>");
  }
}

TEST(TaskRequestTest, RepetitionChoiceAndCreationPolicy) {
  TaskRequest req;
  // A period that is not blank wins, and the date is then dropped. Once the period is only spaces,
  // the date is used. The chosen text comes back trimmed.
  req.repetition_period = " 1 week ";
  req.repetition_date = "3 week";
  EXPECT_EQ(chooseRepetition(req).period, "1 week");
  EXPECT_FALSE(chooseRepetition(req).date);
  req.repetition_period = "  ";
  req.repetition_date = " 3 week ";
  EXPECT_FALSE(chooseRepetition(req).period);
  EXPECT_EQ(chooseRepetition(req).date, "3 week");

  // Only the exact text "general" is kept; another case, a leading space or no value at all falls
  // back to "personal".
  EXPECT_EQ(creationRewardPolicy("general"), "general");
  EXPECT_EQ(creationRewardPolicy("personal"), "personal");
  EXPECT_EQ(creationRewardPolicy("General"), "personal");
  EXPECT_EQ(creationRewardPolicy(" general"), "personal");
  EXPECT_EQ(creationRewardPolicy(std::nullopt), "personal");
}

}  // namespace
}  // namespace zentrik::tasks
