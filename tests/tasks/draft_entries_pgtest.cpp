/*
 * Checks the entries built from auto-complete drafts against a real Postgres database: which
 * drafts give an entry, what its text says and how its reward nodes are scored and numbered. Each
 * test inserts tasks, rewards and drafts through the fixture, reads them back with draftEntries
 * and compares text, or nodes flattened to strings. Nothing is completed here; the drafts stay
 * until a test deletes them, so a test that reads several times must clear or change its rows in
 * between.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"
#include "platform/numbers.h"
#include "tasks/draft_entries.h"
#include "tasks/task_completion_fixture.h"

namespace zentrik::tasks {
namespace {

using platform::OrderedJson;

class DraftEntriesTest : public TaskCompletionTest {
 protected:
  std::vector<TodayEntry> draftEntries(int64_t user) {
    auto entries = getAutoCompleteDraftEntries(api_.app(), user);
    // The message is evaluated only when the check fails, so error() is not called on a result
    // that holds entries.
    EXPECT_TRUE(entries) << entries.error().message;
    return entries ? *entries : std::vector<TodayEntry>{};
  }

  // "project score index" of each node.
  std::vector<std::string> nodes(const TodayEntry& e) {
    std::vector<std::string> out;
    for (const TodayEntryNode& n : e.nodes) {
      out.push_back(n.project_name + " " + platform::formatG(n.score) + " " +
                    std::to_string(n.index));
    }
    return out;
  }
};

TEST_F(DraftEntriesTest, OnlyAutoCompleteDraftsOfLiveTasksGiveEntriesNewestFirst) {
  EXPECT_TRUE(draftEntries(alice_).empty());
  int64_t older = task("Older", alice_);
  int64_t newer = task("Newer", alice_);
  int64_t manual = task("Manual", alice_);
  int64_t gone = task("Gone", alice_, "deleted = TRUE");
  int64_t bobs = task("Bob's", bob_);
  // Moves the first draft's time far back, so newest first does not depend on two inserts made
  // moments apart.
  sql("UPDATE task_drafts SET updated_at = '2020-01-01T00:00:00Z' WHERE id = $1",
      draft(older, alice_, std::nullopt, true));
  draft(newer, alice_, std::nullopt, true);
  draft(manual, alice_, std::nullopt, false);
  draft(gone, alice_, std::nullopt, true);
  draft(bobs, bob_, std::nullopt, true);

  std::vector<TodayEntry> entries = draftEntries(alice_);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].task_id, newer);
  EXPECT_EQ(entries[1].task_id, older);
  // A task without a template shows its name; its nodes are an empty array, never null.
  std::string written;
  platform::JsonWriter out(written);
  writeTodayEntry(out, entries[0]);
  EXPECT_EQ(written,
            R"({"id":0,"text":"Newer","created_date":"","nodes":[],"is_draft":true,"task_id":)" +
                std::to_string(newer) + "}");
}

TEST_F(DraftEntriesTest, TheTemplateStaysAsWrittenAndEveryRewardIsANode) {
  int64_t sport = project("Sport", alice_);
  int64_t health = project("Health", alice_);
  int64_t read = project("Read", alice_);
  struct Case {
    std::string name;
    std::optional<double> base;
    std::optional<double> value;
    std::string health_score;
  };
  // The reward marked as progression scales by value / base: 2 * 5 / 10 = 1. With base 0 or no
  // value it stays 2, and the plain rewards keep their scores in all three cases.
  for (const Case& c : std::vector<Case>{{"scaled", 10, 5, "1"},
                                         {"base 0 leaves it whole", 0, 5, "2"},
                                         {"no value leaves it whole", 10, std::nullopt, "2"}}) {
    int64_t t = task("Run", alice_, "reward_message = '$name: ${0} and $1'");
    if (c.base) sql("UPDATE tasks SET progression_base = $1 WHERE id = $2", *c.base, t);
    reward(t, sport, 0, 5);
    reward(t, health, 1, 2, true);
    reward(t, read, 5, 1);  // never named by the template
    int64_t d = draft(t, alice_, c.value, true);

    std::vector<TodayEntry> entries = draftEntries(alice_);
    ASSERT_EQ(entries.size(), 1u) << c.name;
    EXPECT_EQ(entries[0].text, "$name: ${0} and $1") << c.name;
    EXPECT_EQ(nodes(entries[0]), (std::vector<std::string>{
                                     "Sport 5 0", "Health " + c.health_score + " 1", "Read 1 5"}))
        << c.name;
    // Tasks of earlier rounds stay, but without a draft they give no entry, so the next round
    // again expects exactly one.
    sql("DELETE FROM task_drafts WHERE id = $1", d);
  }
}

TEST_F(DraftEntriesTest, SubtaskLinesAreRenderedAndTheirNodesNumberedOnFromTheTask) {
  int64_t sport = project("Sport", alice_);
  int64_t health = project("Health", alice_);
  int64_t run = task("Run", alice_, "reward_message = '${0} ${1}', progression_base = 4");
  reward(run, sport, 0, 1);
  reward(run, sport, 1, 1);
  int64_t stretch =
      subtask(run, "Stretch", alice_, "reward_message = '$subtaskName ${0} $1 for $name'");
  reward(stretch, health, 0, 2);
  reward(stretch, health, 1, 4, true);
  // Its own base (8) beats the task's (4).
  int64_t walk =
      subtask(run, "Walk", alice_, "reward_message = '$0,$1,$2 $10', progression_base = 8");
  reward(walk, health, 0, 1, true);
  reward(walk, health, 1, 1);
  reward(walk, health, 2, 1);
  int64_t bare = subtask(run, "Bare", alice_);  // no template: no line, no nodes
  reward(bare, health, 0, 9);
  int64_t gone = subtask(run, "Gone", alice_, "reward_message = 'gone ${0}', deleted = TRUE");
  reward(gone, health, 0, 9);
  draft(run, alice_, 2, true, {stretch, bare, gone});

  std::vector<TodayEntry> entries = draftEntries(alice_);
  ASSERT_EQ(entries.size(), 1u);
  // The task holds positions 0 and 1, so the subtask's 0 and 1 become 2 and 3. Names are filled in
  // on the subtask line while the task's own template stays raw. Stretch has no base and uses the
  // task's: 4 * 2 / 4 = 2.
  EXPECT_EQ(entries[0].text, "${0} ${1}\n + Stretch ${2} ${3} for Run");
  EXPECT_EQ(nodes(entries[0]),
            (std::vector<std::string>{"Sport 1 0", "Sport 1 1", "Health 2 2", "Health 2 3"}));

  sql("DELETE FROM task_draft_subtasks");
  sql("INSERT INTO task_draft_subtasks (task_draft_id, subtask_id) SELECT id, $1 FROM "
      "task_drafts",
      walk);
  // With position 1 gone the task's highest reward is 0, so the subtask numbers start at 1 even
  // though the task's text still says ${1}. Walk's first score is 1 * 2 / 8 = 0.25.
  sql("DELETE FROM reward_configs WHERE task_id = $1 AND position = 1", run);
  entries = draftEntries(alice_);
  ASSERT_EQ(entries.size(), 1u);
  // Shifted positions 0,1,2 -> 1,2,3 each once; "$10" is no placeholder of position 1.
  EXPECT_EQ(entries[0].text, "${0} ${1}\n + ${1},${2},${3} $10");
  EXPECT_EQ(nodes(entries[0]),
            (std::vector<std::string>{"Sport 1 0", "Health 0.25 1", "Health 1 2", "Health 1 3"}));
}

TEST_F(DraftEntriesTest, ScoresAreNotRounded) {
  int64_t sport = project("Sport", alice_);
  int64_t t = task("Third", alice_, "progression_base = 3");
  reward(t, sport, 0, 1, true);
  draft(t, alice_, 1, true);
  std::vector<TodayEntry> entries = draftEntries(alice_);
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_EQ(entries[0].nodes.size(), 1u);
  // An exact comparison: 1 * 1 / 3 must come through as the nearest double, with no rounding to a
  // few decimals.
  EXPECT_EQ(entries[0].nodes[0].score, 1.0 / 3.0);
}

}  // namespace
}  // namespace zentrik::tasks
