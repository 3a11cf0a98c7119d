/*
 * Runs real SQL against a migrated PostgreSQL schema and checks the rules that queries lean on:
 * catalog contents, cascades, upsert targets, unique keys, column defaults and the materialized
 * views. The tests create a TestDatabase, fill it through sql(), and read it back through query(),
 * count() or column(), while failure() captures statements that must be refused. Table-driven
 * tests create a new database for each case. Fixtures write ids such as 1 and 2 literally, so they
 * count on empty tables whose generated keys start at 1. The materialized views show new rows only
 * after a refresh or a re-creation.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/migrate.h"
#include "platform/db/pool.h"
#include "statistics/weekly_report_view.h"
#include "support/pg.h"

namespace zentrik::schema {
namespace {

using platform::db::Pool;
using testing::TestDatabase;

// Runs statements that must succeed; a failure names the statement.
void sql(Pool& pool, const std::string& statements) {
  // A nontransaction opens no explicit transaction block, so what a call writes is visible to the
  // next call on the pool without a commit here.
  platform::Status st = pool.exec([&](pqxx::nontransaction& tx) { tx.exec(statements); });
  // ASSERT_TRUE returns from this helper only. The calling test is marked as failed but keeps
  // running, so later mismatches in the same test may just follow from this one.
  ASSERT_TRUE(st) << statements << "\n-> " << st.error().message;
}

// Uses EXPECT_TRUE because the ASSERT macros need a function that returns void. A failed statement
// yields an empty result, so callers have to check the size before they index into a row.
pqxx::result query(Pool& pool, const std::string& statement) {
  platform::Result<pqxx::result> r =
      pool.exec([&](pqxx::nontransaction& tx) { return tx.exec(statement); });
  EXPECT_TRUE(r) << statement << "\n-> " << (r ? "" : r.error().message);
  return r ? *r : pqxx::result();
}

// Reads the first column of the first row. An empty result, which is also what a failed statement
// gives, becomes -1; count(*) can't return that, so a comparison with 0 or 1 still fails.
int64_t count(Pool& pool, const std::string& statement) {
  pqxx::result r = query(pool, statement);
  return r.empty() ? -1 : r[0][0].as<int64_t>();
}

// The error of a statement that is expected to fail, or nullopt when it succeeded.
std::optional<platform::Error> failure(Pool& pool, const std::string& statement) {
  // Unlike sql(), a refused statement isn't a test failure here. The error goes back to the
  // caller, which can look at its SQLSTATE and message.
  platform::Status st = pool.exec([&](pqxx::nontransaction& tx) { tx.exec(statement); });
  if (st) return std::nullopt;
  return st.error();
}

// Keeps the first column only, as the text the server sent. A NULL becomes "<null>", so it still
// takes a place in the list and can't be mistaken for an empty string.
std::vector<std::string> column(const pqxx::result& r) {
  std::vector<std::string> out;
  for (const auto& row : r) out.push_back(row[0].is_null() ? "<null>" : row[0].c_str());
  return out;
}

// Tables are checked as a subset, so new ones don't break the test. The views and indexes are
// queried by name and compared as whole sorted lists, so a missing one shows up as a shorter list.
TEST(SchemaCatalogTest, HoldsEveryTableViewAndNamedIndex) {
  TestDatabase db;
  std::vector<std::string> tables =
      column(query(db.pool(),
                   "SELECT table_name::text FROM information_schema.tables "
                   "WHERE table_schema = 'public' AND table_type = 'BASE TABLE' "
                   "ORDER BY 1"));
  std::vector<std::string> expected_tables = {
      "config_dictionaries",
      "configs",
      "dictionaries",
      "entries",
      "fitbit_daily_stats",
      "fitbit_integrations",
      "nodes",
      "progress",
      "projects",
      "purchase_config_boards",
      "purchase_configs",
      "refresh_tokens",
      "reward_configs",
      "schema_migrations",
      "score_conditions",
      "shopping_board_members",
      "shopping_boards",
      "shopping_item_history",
      "shopping_items",
      "task_conditions",
      "task_draft_subtasks",
      "task_drafts",
      "tasks",
      "telegram_integrations",
      "todoist_integrations",
      "tracking_invite_tokens",
      "user_tracking",
      "users",
      "weekly_goals",
      "wishlist_board_members",
      "wishlist_boards",
      "wishlist_conditions",
      "wishlist_items",
      "words",
  };
  // Guards the list above against an accidental edit: a dropped line would otherwise just make the
  // test check less. Change the number together with the list.
  ASSERT_EQ(expected_tables.size(), 34u);
  // Later migrations may add tables; these must all be there.
  for (const std::string& t : expected_tables) {
    // EXPECT_NE lets the loop go on, so a single run names every missing table.
    EXPECT_NE(std::find(tables.begin(), tables.end(), t), tables.end()) << "missing table " << t;
  }

  // Materialized views don't appear in information_schema.tables, so they have to be looked up in
  // pg_matviews.
  EXPECT_EQ(column(query(db.pool(),
                         "SELECT matviewname::text FROM pg_matviews WHERE schemaname = 'public' "
                         "AND matviewname IN ('project_score_sample_mv', "
                         "'user_group_suggestions_mv', 'weekly_report_mv') ORDER BY 1")),
            (std::vector<std::string>{"project_score_sample_mv", "user_group_suggestions_mv",
                                      "weekly_report_mv"}));

  // The index names matter as well as the indexes: CREATE INDEX IF NOT EXISTS decides by name
  // alone, and ProgressIndexRecreationKeepsTheMigratedIndex depends on progress_word_user_unique
  // being found.
  EXPECT_EQ(column(query(db.pool(),
                         "SELECT indexname::text FROM pg_indexes WHERE schemaname = 'public' AND "
                         "indexname IN ('progress_word_user_unique', "
                         "'idx_weekly_report_mv_project_year_week') ORDER BY 1")),
            (std::vector<std::string>{"idx_weekly_report_mv_project_year_week",
                                      "progress_word_user_unique"}));

  // One clean state row at the newest file: every migration applied on top of this schema.
  platform::Result<std::vector<platform::db::MigrationFile>> files =
      platform::db::listMigrationFiles(std::string(ZENTRIK_SOURCE_DIR) + "/migrations");
  // Has to stop the test on failure, because files->back() below needs a successful and non-empty
  // list.
  ASSERT_TRUE(files && !files->empty());
  pqxx::result state = query(db.pool(), "SELECT version, dirty FROM schema_migrations");
  ASSERT_EQ(state.size(), 1u);
  // Takes the last list element as the newest migration, so it depends on listMigrationFiles
  // returning the files in ascending version order.
  EXPECT_EQ(state[0][0].as<int64_t>(), files->back().version);
  EXPECT_FALSE(state[0][1].as<bool>());
}

// Sends doubles as parameters and reads them back from the score column. It would fail if the
// column or the text conversion rounded: 0.1 + 0.2 is 0.30000000000000004 and must not come back
// as 0.3.
TEST(SchemaCatalogTest, FractionsRoundTripAsDoubles) {
  TestDatabase db;
  Pool& pool = db.pool();
  // The two rows get id 1 in their tables, which the node inserts below use as project_id and
  // entry_id.
  sql(pool,
      "INSERT INTO entries (text, created_date) VALUES ('x', now());"
      "INSERT INTO projects (name, color) VALUES ('p', '#000000')");
  const std::vector<double> values = {0.1 + 0.2, 1e-9, -123456.789, 4.0 / 3.0};
  for (double v : values) {
    platform::Status st = pool.exec([&](pqxx::nontransaction& tx) {
      tx.exec_params(
          "INSERT INTO nodes (project_id, entry_id, score, created_date) "
          "VALUES (1, 1, $1, now())",
          v);
    });
    // Stops at the first failed insert, since a missing row would shift the index-by-index
    // comparison that follows.
    ASSERT_TRUE(st) << st.error().message;
  }
  pqxx::result r = query(pool, "SELECT score FROM nodes ORDER BY id");
  ASSERT_EQ(r.size(), values.size());
  // Exact equality is intended here. ORDER BY id returns the nodes in the order they were
  // inserted, so row i belongs to values[i].
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(r[i][0].as<double>(), values[i]);

  // Readers combine sums with the literal 0.0000; the result must stay a 64-bit float.
  pqxx::result sums = query(pool,
                            "SELECT COALESCE(SUM(score), 0.0000), pg_typeof(COALESCE(SUM(score), "
                            "0.0000))::text, COALESCE((SELECT SUM(score) FROM nodes WHERE false), "
                            "0.0000) FROM nodes");
  // The three columns are the plain sum, its type name, and a sum over no rows. SUM over no rows
  // is NULL, so the third one comes from the literal.
  ASSERT_EQ(sums.size(), 1u);
  // The literal 0.0000 is numeric by itself. COALESCE resolves to double precision only as long as
  // SUM(score) has that type, so changing the column to numeric would show up here.
  EXPECT_EQ(sums[0][1].as<std::string>(), "double precision");
  // Allows a few units in the last place, because floating-point addition depends on order and the
  // server isn't bound to add the rows in the order used here.
  EXPECT_DOUBLE_EQ(sums[0][0].as<double>(), values[0] + values[1] + values[2] + values[3]);
  EXPECT_EQ(sums[0][2].as<double>(), 0.0);
}

// One parent deletion per case. The setup holds a second parent with its own dependents, so a
// deletion that reaches too far is caught as well as one that leaves rows behind.
struct CascadeCase {
  const char* name;
  const char* setup;
  const char* remove;
  const char* remaining;  // must count 0 after `remove`
  const char* kept;       // must count 1 after `remove` (rows the deletion must not touch)
};

// The remove statement names only the parent table, so the dependent rows can disappear only
// through the schema itself. In the first case entry 1 loses its two nodes while the single node
// of entry 2 stays. The refresh token case has no dependents and just checks that nothing blocks
// the deletion.
TEST(SchemaCascadeTest, DeletingAParentTakesItsDependentRows) {
  const CascadeCase cases[] = {
      {"entry takes its nodes",
       "INSERT INTO projects (name, color) VALUES ('p', '#000000');"
       "INSERT INTO entries (text, created_date) VALUES ('${0} ${1}', now()), ('${0}', now());"
       "INSERT INTO nodes (project_id, entry_id, score, created_date) "
       "VALUES (1, 1, 1, now()), (1, 1, 2, now()), (1, 2, 3, now())",
       "DELETE FROM entries WHERE id = 1", "SELECT count(*) FROM nodes WHERE entry_id = 1",
       "SELECT count(*) FROM nodes WHERE entry_id = 2"},
      {"draft takes its chosen subtasks",
       "INSERT INTO tasks (user_id, name) VALUES (1, 't'), (1, 's1'), (1, 's2');"
       "INSERT INTO task_drafts (task_id, user_id) VALUES (1, 1), (2, 1);"
       "INSERT INTO task_draft_subtasks (task_draft_id, subtask_id) VALUES (1, 2), (1, 3), (2, 3)",
       "DELETE FROM task_drafts WHERE task_id = 1",
       "SELECT count(*) FROM task_draft_subtasks WHERE task_draft_id = 1",
       "SELECT count(*) FROM task_draft_subtasks WHERE task_draft_id = 2"},
      {"configuration takes its dictionary links",
       "INSERT INTO configs (user_id, words_count) VALUES (1, 10), (1, 5);"
       "INSERT INTO config_dictionaries (config_id, dictionary_id) VALUES (1, 7), (1, 8), (2, 7)",
       "DELETE FROM configs WHERE id = 1",
       "SELECT count(*) FROM config_dictionaries WHERE config_id = 1",
       "SELECT count(*) FROM config_dictionaries WHERE config_id = 2"},
      {"purchase configuration takes its boards",
       "INSERT INTO purchase_configs (user_id) VALUES (1), (1);"
       "INSERT INTO purchase_config_boards (purchase_config_id, board_id, group_name) "
       "VALUES (1, 3, NULL), (1, 4, ''), (2, 3, 'x')",
       "DELETE FROM purchase_configs WHERE id = 1",
       "SELECT count(*) FROM purchase_config_boards WHERE purchase_config_id = 1",
       "SELECT count(*) FROM purchase_config_boards WHERE purchase_config_id = 2"},
      {"word takes its progress rows",
       "INSERT INTO dictionaries (name, user_id) VALUES ('d', 1);"
       "INSERT INTO words (name, translation, dictionary_id, user_id) "
       "VALUES ('a', 'b', 1, 1), ('c', 'd', 1, 1);"
       "INSERT INTO progress (word_id, user_id, success, failure) "
       "VALUES (1, 1, 2, 0), (1, 2, 0, 1), (1, NULL, 1, 1), (2, 1, 1, 0)",
       "DELETE FROM words WHERE id = 1", "SELECT count(*) FROM progress WHERE word_id = 1",
       "SELECT count(*) FROM progress WHERE word_id = 2"},
      {"a used refresh token is deleted freely",
       "INSERT INTO refresh_tokens (user_id, token_hash) VALUES (1, 'h1'), (1, 'h2')",
       "DELETE FROM refresh_tokens WHERE id = 1",
       "SELECT count(*) FROM refresh_tokens WHERE id = 1",
       "SELECT count(*) FROM refresh_tokens WHERE id = 2"},
  };
  for (const CascadeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Created inside the loop so that generated ids start at 1 again for every case; the setups
    // and conditions have those ids written in.
    TestDatabase db;
    sql(db.pool(), c.setup);
    sql(db.pool(), c.remove);
    EXPECT_EQ(count(db.pool(), c.remaining), 0);
    EXPECT_EQ(count(db.pool(), c.kept), 1);
  }
}

// A task update drops the task's test or purchase configuration before it clears the reference,
// inside one transaction; the commit must go through.
TEST(SchemaCascadeTest, ConfigurationGoesBeforeTheTaskReferenceIsCleared) {
  // Builds one task that points at configuration 1 and purchase configuration 1, both of which
  // have a dependent row.
  TestDatabase db;
  Pool& pool = db.pool();
  sql(pool,
      "INSERT INTO configs (user_id, words_count) VALUES (1, 10);"
      "INSERT INTO config_dictionaries (config_id, dictionary_id) VALUES (1, 4);"
      "INSERT INTO purchase_configs (user_id) VALUES (1);"
      "INSERT INTO purchase_config_boards (purchase_config_id, board_id) VALUES (1, 9);"
      "INSERT INTO tasks (user_id, name, config_id, purchase_config_id) VALUES (1, 't', 1, 1)");
  // The order is the point of the test. While the configurations are deleted, the task row still
  // holds their ids, so a foreign key from tasks that is checked at once and has no delete action
  // would refuse the DELETE. Clearing the references first would hide that.
  platform::Status st = pool.transaction([](pqxx::work& tx) {
    tx.exec("DELETE FROM config_dictionaries WHERE config_id = 1");
    tx.exec("DELETE FROM configs WHERE id = 1");
    tx.exec("DELETE FROM purchase_config_boards WHERE purchase_config_id = 1");
    tx.exec("DELETE FROM purchase_configs WHERE id = 1");
    tx.exec("UPDATE tasks SET config_id = NULL, purchase_config_id = NULL WHERE id = 1");
  });
  ASSERT_TRUE(st) << st.error().message;
  // The single task must survive with both references cleared. A count of 0 would mean that the
  // task was removed along with its configuration or that a reference is still set.
  EXPECT_EQ(count(pool,
                  "SELECT count(*) FROM tasks WHERE config_id IS NULL AND "
                  "purchase_config_id IS NULL"),
            1);
  EXPECT_EQ(count(pool, "SELECT count(*) FROM configs"), 0);
}

// One insert with a conflict clause per case, written so that running it again must land on the
// row of the first run.
struct UpsertCase {
  const char* name;
  const char* upsert;  // run twice; must return the same id (or change one row) both times
  const char* rows;    // rows of the table afterwards: must be 1
};

// PostgreSQL rejects ON CONFLICT with a column list unless a unique index or constraint matches
// that list, so a missing key fails at once. The cases with a NULL start date or a NULL owner need
// more: an ordinary unique index treats NULLs as different, and the second run would then add a
// second row.
TEST(SchemaUpsertTest, ConflictTargetsFindTheExistingRow) {
  const UpsertCase cases[] = {
      {"point condition without a start date",
       "INSERT INTO score_conditions (project_id, required_points, start_date) "
       "VALUES (3, 50, NULL) ON CONFLICT (project_id, required_points, start_date) "
       "DO UPDATE SET project_id = EXCLUDED.project_id RETURNING id",
       "SELECT count(*) FROM score_conditions"},
      {"point condition with a start date",
       "INSERT INTO score_conditions (project_id, required_points, start_date) "
       "VALUES (3, 50, '2025-01-06') ON CONFLICT (project_id, required_points, start_date) "
       "DO UPDATE SET project_id = EXCLUDED.project_id RETURNING id",
       "SELECT count(*) FROM score_conditions"},
      {"task condition",
       "INSERT INTO task_conditions (task_id) VALUES (8) ON CONFLICT (task_id) "
       "DO UPDATE SET task_id = EXCLUDED.task_id RETURNING id",
       "SELECT count(*) FROM task_conditions"},
      {"owner-less progress row",
       "INSERT INTO progress (word_id, user_id, success, failure) VALUES (1, NULL, 4, 1) "
       "ON CONFLICT (word_id, user_id) DO UPDATE SET success = EXCLUDED.success "
       "RETURNING word_id",
       "SELECT count(*) FROM progress"},
      {"progress row of a user",
       "INSERT INTO progress (word_id, user_id, success, failure) VALUES (1, 5, 4, 1) "
       "ON CONFLICT (word_id, user_id) DO UPDATE SET success = EXCLUDED.success "
       "RETURNING word_id",
       "SELECT count(*) FROM progress"},
      {"weekly goal",
       "INSERT INTO weekly_goals (project_id, goal_year, goal_week, min_goal_score) "
       "VALUES (3, 2025, 2, 10) ON CONFLICT (project_id, goal_year, goal_week) "
       "DO UPDATE SET min_goal_score = EXCLUDED.min_goal_score RETURNING project_id",
       "SELECT count(*) FROM weekly_goals"},
      {"tracking relation",
       "INSERT INTO user_tracking (tracker_id, tracked_id) VALUES (1, 2) "
       "ON CONFLICT (tracker_id, tracked_id) DO UPDATE SET tracker_id = EXCLUDED.tracker_id "
       "RETURNING id",
       "SELECT count(*) FROM user_tracking"},
      {"fitbit day",
       "INSERT INTO fitbit_daily_stats (user_id, date, steps) VALUES (1, '2025-03-04', 10) "
       "ON CONFLICT (user_id, date) DO UPDATE SET steps = EXCLUDED.steps RETURNING user_id",
       "SELECT count(*) FROM fitbit_daily_stats"},
      {"todoist connection",
       "INSERT INTO todoist_integrations (user_id, todoist_user_id) VALUES (1, 99) "
       "ON CONFLICT (user_id) DO UPDATE SET todoist_user_id = EXCLUDED.todoist_user_id "
       "RETURNING user_id",
       "SELECT count(*) FROM todoist_integrations"},
      {"fitbit connection",
       "INSERT INTO fitbit_integrations (user_id, fitbit_user_id) VALUES (1, 'F') "
       "ON CONFLICT (user_id) DO UPDATE SET fitbit_user_id = EXCLUDED.fitbit_user_id "
       "RETURNING user_id",
       "SELECT count(*) FROM fitbit_integrations"},
      {"chosen subtask of a draft",
       "INSERT INTO task_draft_subtasks (task_draft_id, subtask_id) VALUES (1, 2) "
       "ON CONFLICT (task_draft_id, subtask_id) DO NOTHING",
       "SELECT count(*) FROM task_draft_subtasks"},
  };
  for (const UpsertCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestDatabase db;
    // Parent rows shared by the cases: word 1 for the progress rows and draft 1 for the chosen
    // subtask. Cases that need neither just ignore them.
    sql(db.pool(),
        "INSERT INTO dictionaries (name) VALUES ('d');"
        "INSERT INTO words (name, translation, dictionary_id) VALUES ('a', 'b', 1);"
        "INSERT INTO task_drafts (task_id, user_id) VALUES (1, 1)");
    // DO UPDATE makes RETURNING give the row on a conflict too, even where it sets a column to the
    // value it already has. The DO NOTHING case has no RETURNING, so both of its lists are empty.
    std::vector<std::string> first = column(query(db.pool(), c.upsert));
    std::vector<std::string> second = column(query(db.pool(), c.upsert));
    // For a generated id, a missed conflict would show here as "1" against "2". Where the
    // statement returns a key column it wrote itself, both runs agree anyway and the row count
    // below is what decides.
    EXPECT_EQ(first, second);
    EXPECT_EQ(count(db.pool(), c.rows), 1);
  }
}

// The results route creates the index itself when missing; on the migrated schema that must be a
// no-op that keeps NULL owners equal.
TEST(SchemaUpsertTest, ProgressIndexRecreationKeepsTheMigratedIndex) {
  // IF NOT EXISTS looks at the name only and leaves an existing index as it is. If the migrated
  // index were missing, the statement would build a plain unique index, which accepts any number
  // of rows with a NULL user_id for the same word.
  TestDatabase db;
  sql(db.pool(),
      "CREATE UNIQUE INDEX IF NOT EXISTS progress_word_user_unique ON progress (word_id, user_id);"
      "INSERT INTO dictionaries (name) VALUES ('d');"
      "INSERT INTO words (name, translation, dictionary_id) VALUES ('a', 'b', 1);"
      "INSERT INTO progress (word_id, user_id, success, failure) VALUES (1, NULL, 1, 0)");
  // Word 1 already has a row without an owner, so this insert must be refused. An error converts
  // to true, nullopt to false.
  EXPECT_TRUE(failure(db.pool(),
                      "INSERT INTO progress (word_id, user_id, success, failure) "
                      "VALUES (1, NULL, 2, 0)"));
}

// Pairs a duplicate that must fail with similar rows that must pass, so a key can be neither too
// loose nor too strict.
struct UniqueCase {
  const char* name;
  const char* setup;
  const char* refused;   // must fail with a unique violation
  const char* accepted;  // a near miss that must go through
};

// The near misses show the reach of each key. A deleted task doesn't occupy its user and wish, and
// tasks without a wish may repeat. Several telegram rows may have a NULL user_id, so NULLs count
// as different there, unlike in the progress index. The same invite token may be used once by a
// wish board and once by a shopping board.
TEST(SchemaUniqueKeysTest, RefuseDuplicatesButNotNearMisses) {
  const UniqueCase cases[] = {
      {"one live task per user and wish",
       "INSERT INTO tasks (user_id, name, wishlist_id) VALUES (1, 'a', 7);"
       "INSERT INTO tasks (user_id, name, wishlist_id, deleted) VALUES (1, 'old', 7, true)",
       "INSERT INTO tasks (user_id, name, wishlist_id) VALUES (1, 'b', 7)",
       "INSERT INTO tasks (user_id, name, wishlist_id) VALUES (2, 'other user', 7), "
       "(1, 'other wish', 8), (1, 'no wish', NULL), (1, 'no wish', NULL)"},
      {"one draft per task", "INSERT INTO task_drafts (task_id, user_id) VALUES (1, 1)",
       "INSERT INTO task_drafts (task_id, user_id) VALUES (1, 2)",
       "INSERT INTO task_drafts (task_id, user_id) VALUES (2, 1)"},
      {"one account per e-mail",
       "INSERT INTO users (email, password_hash) VALUES ('a@example.com', 'h')",
       "INSERT INTO users (email, password_hash) VALUES ('a@example.com', 'h2')",
       "INSERT INTO users (email, password_hash) VALUES ('b@example.com', 'h')"},
      {"one wish board membership",
       "INSERT INTO wishlist_board_members (board_id, user_id) VALUES (1, 2)",
       "INSERT INTO wishlist_board_members (board_id, user_id) VALUES (1, 2)",
       "INSERT INTO wishlist_board_members (board_id, user_id) VALUES (1, 3), (2, 2)"},
      {"one shopping board membership",
       "INSERT INTO shopping_board_members (board_id, user_id) VALUES (1, 2)",
       "INSERT INTO shopping_board_members (board_id, user_id) VALUES (1, 2)",
       "INSERT INTO shopping_board_members (board_id, user_id) VALUES (1, 3), (2, 2)"},
      {"one telegram link per user",
       "INSERT INTO telegram_integrations (user_id, start_token) VALUES (1, 's');"
       "INSERT INTO telegram_integrations (user_id) VALUES (NULL)",
       "INSERT INTO telegram_integrations (user_id, start_token) VALUES (1, 't')",
       "INSERT INTO telegram_integrations (user_id) VALUES (NULL), (2)"},
      {"unique board invite tokens",
       "INSERT INTO wishlist_boards (owner_id, name, invite_token) VALUES (1, 'a', 'tok');"
       "INSERT INTO shopping_boards (owner_id, name, invite_token) VALUES (1, 'a', 'tok')",
       "INSERT INTO wishlist_boards (owner_id, name, invite_token) VALUES (2, 'b', 'tok')",
       "INSERT INTO wishlist_boards (owner_id, name) VALUES (2, 'b'), (3, 'c');"
       "INSERT INTO shopping_boards (owner_id, name) VALUES (2, 'b'), (3, 'c')"},
      {"unique tracking invite tokens",
       "INSERT INTO tracking_invite_tokens (user_id, token, expires_at) "
       "VALUES (1, 'tok', now() + interval '1 hour')",
       "INSERT INTO tracking_invite_tokens (user_id, token, expires_at) VALUES (2, 'tok', now())",
       "INSERT INTO tracking_invite_tokens (user_id, token, expires_at) VALUES (1, 'tok2', now())"},
  };
  for (const UniqueCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestDatabase db;
    sql(db.pool(), c.setup);
    // The setup must be in place before this runs, since the refused row is a duplicate only of
    // what the setup inserted.
    std::optional<platform::Error> err = failure(db.pool(), c.refused);
    // Stops the test when the duplicate went through, because the lines below dereference the
    // error.
    ASSERT_TRUE(err.has_value()) << "duplicate accepted: " << c.refused;
    // Checking the SQLSTATE tells a unique violation from other refusals, such as a missing column
    // or a broken foreign key, which would otherwise pass for the expected failure.
    EXPECT_EQ(err->sqlstate, "23505");
    // Task creation recognises the violation by these words in the text.
    EXPECT_NE(err->message.find("duplicate"), std::string::npos) << err->message;
    // Runs in the same database after the refusal, so the near misses have to coexist with the
    // setup rows.
    sql(db.pool(), c.accepted);
  }
}

// Retiring a wish task (soft delete) frees the slot, so a new task for the wish can be created;
// an update that drops the link or a completion never collides.
TEST(SchemaUniqueKeysTest, RetiredWishTaskFreesTheSlot) {
  // Walks one wish, 7, through three tasks of the same user. At each point at most one task that
  // isn't deleted may hold it.
  TestDatabase db;
  Pool& pool = db.pool();
  sql(pool, "INSERT INTO tasks (user_id, name, wishlist_id) VALUES (1, 'a', 7)");
  // The completed task still holds the wish. Updating it in place must not collide with its own
  // key.
  sql(pool, "UPDATE tasks SET completed = completed + 1, last_completed_at = now() WHERE id = 1");
  // The row stays in the table with wishlist_id 7, so the next insert works only if the unique key
  // leaves deleted tasks out.
  sql(pool, "UPDATE tasks SET deleted = true WHERE id = 1");
  sql(pool, "INSERT INTO tasks (user_id, name, wishlist_id) VALUES (1, 'b', 7)");
  // Task 2 is the one just inserted as 'b'. It stays live but gives up the wish, which frees the
  // slot a second time.
  sql(pool, "UPDATE tasks SET wishlist_id = NULL WHERE id = 2");
  sql(pool, "INSERT INTO tasks (user_id, name, wishlist_id) VALUES (1, 'c', 7)");
  // Task 1 is deleted and task 2 has no wish, so only task 3 is counted.
  EXPECT_EQ(count(pool, "SELECT count(*) FROM tasks WHERE wishlist_id = 7 AND NOT deleted"), 1);
}

// One insert per case that leaves columns out, with a query that inspects what the schema filled
// in.
struct DefaultCase {
  const char* name;
  const char* insert;  // names only the columns the handlers write
  const char* check;   // a single boolean that must be true
};

// Covers both columns that must receive a value, such as flags and creation times, and columns
// that must stay NULL, such as last_login_at or max_cards. Adding a default to one of the latter
// would break a case just as losing a default would.
TEST(SchemaDefaultsTest, InsertsThatLeaveColumnsOutGetTheRuleDefaults) {
  const DefaultCase cases[] = {
      {"account", "INSERT INTO users (email, password_hash) VALUES ('a@b.c', 'h')",
       "SELECT priorities_confirmed_year = 0 AND priorities_confirmed_week = 0 AND is_active "
       "AND NOT is_admin AND created_at IS NOT NULL AND last_login_at IS NULL FROM users"},
      {"wish board", "INSERT INTO wishlist_boards (owner_id, name) VALUES (1, 'b')",
       "SELECT NOT invite_enabled AND invite_token IS NULL AND NOT deleted AND "
       "created_at > now() - interval '1 minute' FROM wishlist_boards"},
      {"shopping board", "INSERT INTO shopping_boards (owner_id, name) VALUES (1, 'b')",
       "SELECT NOT invite_enabled AND invite_token IS NULL AND NOT deleted AND "
       "created_at > now() - interval '1 minute' FROM shopping_boards"},
      {"wish board member", "INSERT INTO wishlist_board_members (board_id, user_id) VALUES (1, 2)",
       "SELECT joined_at IS NOT NULL FROM wishlist_board_members"},
      {"shopping board member",
       "INSERT INTO shopping_board_members (board_id, user_id) VALUES (1, 2)",
       "SELECT joined_at IS NOT NULL FROM shopping_board_members"},
      {"wish",
       "INSERT INTO wishlist_items (user_id, author_id, name, price, link, group_name, "
       "completed, deleted) VALUES (1, 1, 'w', NULL, NULL, NULL, false, false)",
       "SELECT NOT rejected AND image_path IS NULL AND board_id IS NULL FROM wishlist_items"},
      {"shopping item",
       "INSERT INTO shopping_items (user_id, board_id, author_id, name, description, group_name, "
       "volume_base, repetition_period) VALUES (1, 1, 2, 'milk', NULL, NULL, 1, '7 days')",
       "SELECT completed = 0 AND NOT deleted AND created_at IS NOT NULL AND next_show_at IS NULL "
       "AND repetition_period::text = '7 days' FROM shopping_items"},
      {"tracking relation", "INSERT INTO user_tracking (tracker_id, tracked_id) VALUES (1, 2)",
       "SELECT created_at IS NOT NULL FROM user_tracking"},
      {"telegram link", "INSERT INTO telegram_integrations (user_id, start_token) VALUES (1, 's')",
       "SELECT created_at IS NOT NULL AND telegram_user_id IS NULL AND chat_id IS NULL "
       "FROM telegram_integrations"},
      {"draft", "INSERT INTO task_drafts (task_id, user_id) VALUES (1, 1)",
       "SELECT NOT auto_complete AND created_at IS NOT NULL AND updated_at IS NOT NULL "
       "FROM task_drafts"},
      {"word without description",
       "INSERT INTO dictionaries (name) VALUES ('d');"
       "INSERT INTO words (name, translation, dictionary_id) VALUES ('a', 'b', 1)",
       "SELECT description = '' FROM words"},
      {"config without card limit", "INSERT INTO configs (user_id, words_count) VALUES (1, 5)",
       "SELECT max_cards IS NULL FROM configs"},
  };
  for (const DefaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestDatabase db;
    sql(db.pool(), c.insert);
    pqxx::result r = query(db.pool(), c.check);
    // The check queries have no WHERE clause, so the insert must leave exactly one row in the
    // table it reads; a failed query gives none and stops here before the row is accessed.
    ASSERT_EQ(r.size(), 1u);
    // The conditions are joined with AND, so one wrong default turns the whole value false without
    // telling which; the trace gives the case name.
    EXPECT_TRUE(r[0][0].as<bool>());
  }
}

// Readers that sort by id expect insertion order. The scores 3, 1, 2 are out of order on purpose,
// so sorting by score in either direction couldn't produce the expected list.
TEST(SchemaDefaultsTest, KeysAscendInInsertionOrder) {
  TestDatabase db;
  Pool& pool = db.pool();
  sql(pool,
      "INSERT INTO projects (name, color) VALUES ('p', '#000000');"
      "INSERT INTO entries (text, created_date) VALUES ('e', now());"
      "INSERT INTO nodes (project_id, entry_id, score, created_date) "
      "VALUES (1, 1, 3, now()), (1, 1, 1, now()), (1, 1, 2, now())");
  EXPECT_EQ(column(query(pool, "SELECT score FROM nodes ORDER BY id")),
            (std::vector<std::string>{"3", "1", "2"}));
  // Fixes the key type as a 32-bit integer; a change to bigint would be reported as "bigint" here.
  EXPECT_EQ(column(query(pool,
                         "SELECT data_type::text FROM information_schema.columns "
                         "WHERE table_name = 'nodes' AND column_name = 'id'")),
            (std::vector<std::string>{"integer"}));
}

// One row of weekly_report_mv, in a form that can be compared as a whole with the expected list.
struct WeeklyRow {
  int project_id;
  // Year and week are empty for a project without nodes, which still gets a row with zero totals.
  std::optional<int> year;
  std::optional<int> week;
  double total;
  double normalized;
  // Compares the doubles exactly. That works because the fixture sums, such as 1.5 + 2.5, have
  // exact binary values; scores like 0.1 would need a tolerance.
  bool operator==(const WeeklyRow&) const = default;
};

// GoogleTest picks this operator up when a comparison fails. Without it, a mismatch would be
// printed as raw bytes rather than as readable rows.
std::ostream& operator<<(std::ostream& os, const WeeklyRow& r) {
  auto opt = [](const std::optional<int>& v) { return v ? std::to_string(*v) : "NULL"; };
  return os << "{" << r.project_id << ", " << opt(r.year) << ", " << opt(r.week) << ", " << r.total
            << ", " << r.normalized << "}";
}

// Reads the stored rows only and doesn't refresh the view, so callers must refresh or re-create it
// after changing the tables.
std::vector<WeeklyRow> weeklyReport(Pool& pool) {
  std::vector<WeeklyRow> rows;
  // Read in the view's own order: its definition sorts by project, year and week.
  for (const auto& row : query(pool, "SELECT * FROM weekly_report_mv")) {
    WeeklyRow r{row["project_id"].as<int>(), std::nullopt, std::nullopt,
                row["total_score"].as<double>(), row["normalized_total_score"].as<double>()};
    // Needs the NULL check first, because as<int>() throws on a NULL field; the optional then
    // stays empty.
    if (!row["report_year"].is_null()) r.year = row["report_year"].as<int>();
    if (!row["report_week"].is_null()) r.week = row["report_week"].as<int>();
    rows.push_back(r);
  }
  return rows;
}

// Project 1: capped week, uncapped week, week with a NULL maximum, a negative week under a
// cap, and a node whose own date differs from its entry's. Project 2: no nodes. Project 3:
// deleted. Project 4: nodes of two users around New Year.
constexpr const char* kWeeklyFixture =
    "INSERT INTO projects (name, color, user_id, deleted) VALUES "
    "('capped', '#000000', 1, false), ('empty', '#000000', 1, false), "
    "('gone', '#000000', 1, true), ('new year', '#000000', 1, false);"
    "INSERT INTO entries (text, created_date, user_id) VALUES "
    "('w2 a', '2025-01-06 10:00:00+00', 1),"    // 1: 2025-W02
    "('w2 b', '2025-01-12 23:00:00+00', 1),"    // 2: 2025-W02 (Sunday)
    "('w3', '2025-01-13 00:30:00+00', 1),"      // 3: 2025-W03 (Monday)
    "('w4', '2025-01-20 09:00:00+00', 1),"      // 4: 2025-W04
    "('w5', '2025-01-27 09:00:00+00', 1),"      // 5: 2025-W05
    "('gone', '2025-01-06 09:00:00+00', 1),"    // 6
    "('dec 30', '2024-12-30 12:00:00+00', 1),"  // 7: 2025-W01 although 2024
    "('dec 29', '2024-12-29 12:00:00+00', 2);"  // 8: 2024-W52
    "INSERT INTO nodes (project_id, entry_id, score, user_id, created_date) VALUES "
    "(1, 1, 20, 1, '2025-01-06 10:00:00+00'), (1, 2, 15, 1, '2025-01-12 23:00:00+00'),"
    "(1, 3, 10, 1, '2025-01-13 00:30:00+00'),"
    // Dated a week later than its entry: still counts in the entry's week (W04).
    "(1, 4, 7, 1, '2025-01-27 09:00:00+00'),"
    "(1, 5, -8, 1, '2025-01-27 09:00:00+00'),"
    "(3, 6, 5, 1, '2025-01-06 09:00:00+00'),"
    "(4, 7, 1.5, 1, '2024-12-30 12:00:00+00'), (4, 7, 2.5, NULL, '2024-12-30 12:00:00+00'),"
    "(4, 8, 4, 2, '2024-12-29 12:00:00+00');"
    "INSERT INTO weekly_goals (project_id, goal_year, goal_week, min_goal_score, max_goal_score) "
    "VALUES (1, 2025, 2, 10, 25), (1, 2025, 3, 5, 30), (1, 2025, 4, 5, NULL), (1, 2025, 5, 1, 2),"
    "(4, 2025, 1, 1, 3);"
    "REFRESH MATERIALIZED VIEW weekly_report_mv";

// Project 1 has 20 + 15 = 35 in week 2, cut to its maximum of 25. The 7 points dated January 27
// stay in week 4 with their entry; by their own date they would make week 5 come to -1 instead of
// -8. The minimum goal raises nothing: -8 stays below the minimum of 1. Project 3 is missing
// because it is deleted, and 2024 sorts before 2025 for project 4.
const std::vector<WeeklyRow> kWeeklyExpected = {
    {1, 2025, 2, 35, 25},  // capped at the maximum
    {1, 2025, 3, 10, 10},  // below the maximum
    {1, 2025, 4, 7, 7},    // NULL maximum
    {1, 2025, 5, -8, -8},  // a negative sum is not raised
    {2, std::nullopt, std::nullopt, 0, 0},
    {4, 2024, 52, 4, 4},  // no goal row
    {4, 2025, 1, 4, 3},   // 2024-12-30 is in ISO week 1 of 2025; both users' nodes count
};

// Covers the view as the migrations created it. RecreationStatementsRebuildTheSameView compares
// against the same expected rows, so a change to the view's rules has to be made in the migrations
// and in the shared statements alike.
TEST(SchemaWeeklyReportTest, SumsLiveProjectsPerIsoWeekOfTheEntry) {
  TestDatabase db;
  // The fixture ends with a REFRESH. Without it the view would still hold what it held before
  // these rows were inserted.
  sql(db.pool(), kWeeklyFixture);
  EXPECT_EQ(weeklyReport(db.pool()), kWeeklyExpected);
}

// The administrators' re-creation runs the shared statements one by one; twice in a row must
// work and give the same rows as the migration's view.
TEST(SchemaWeeklyReportTest, RecreationStatementsRebuildTheSameView) {
  TestDatabase db;
  Pool& pool = db.pool();
  sql(pool, kWeeklyFixture);
  // The first round replaces the migrated view, the second one the view that the shared statements
  // built themselves.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // The order matters: the old view has to go before its name can be used again, and the index
    // can be created only on the new view. Dropping the view drops its index too, which frees the
    // index name.
    sql(pool, statistics::kDropWeeklyReportView);
    sql(pool, statistics::kCreateWeeklyReportView);
    sql(pool, statistics::kCreateWeeklyReportViewIndex);
    // There is no REFRESH in the loop, so the create statement has to fill the view by itself from
    // the rows of the fixture.
    EXPECT_EQ(weeklyReport(pool), kWeeklyExpected);
  }
  // Checks by name that the last round left the index in place, since the row comparison would
  // pass without it.
  EXPECT_EQ(count(pool,
                  "SELECT count(*) FROM pg_indexes WHERE indexname = "
                  "'idx_weekly_report_mv_project_year_week'"),
            1);
}

// The ISO week follows the session's zone: an entry at 23:30 UTC on a Sunday is already Monday
// in Moscow.
TEST(SchemaWeeklyReportTest, WeekFollowsTheSessionZone) {
  TestDatabase db;
  // Takes a pool whose sessions run in the Moscow zone, three hours ahead of UTC. The entry at
  // 23:30 on January 12 is then 02:30 on Monday, January 13.
  Pool& moscow = db.pool("Europe/Moscow");
  // The REFRESH has to go through the same pool. The week is worked out while the view is filled,
  // so the zone of that session decides and not the zone of a later reader.
  sql(moscow,
      "INSERT INTO projects (name, color) VALUES ('p', '#000000');"
      "INSERT INTO entries (text, created_date) VALUES ('e', '2025-01-12 23:30:00+00');"
      "INSERT INTO nodes (project_id, entry_id, score, created_date) "
      "VALUES (1, 1, 1, '2025-01-12 23:30:00+00');"
      "REFRESH MATERIALIZED VIEW weekly_report_mv");
  // Week 3 is the Moscow answer; under UTC the same entry would fall into week 2. Without a goal
  // row the normalized total equals the plain one.
  EXPECT_EQ(weeklyReport(moscow), (std::vector<WeeklyRow>{{1, 2025, 3, 1, 1}}));
}

// Group names come from tasks, wishes and project names. User 1 has two tasks with the same group
// but gets it once, while deleted, empty, blank and NULL names drop out. The wish of user 1 with
// author 3 offers its group to both of them, which is where "3:Trip" comes from. The project
// without a user offers its name to nobody.
TEST(SchemaGroupSuggestionsTest, OffersLiveNamesAndRefreshesConcurrently) {
  TestDatabase db;
  Pool& pool = db.pool();
  sql(pool,
      "INSERT INTO tasks (user_id, name, group_name, deleted) VALUES "
      "(1, 'a', 'Дом', false), (1, 'b', 'Дом', false), (1, 'c', 'Old', true),"
      "(1, 'd', '', false), (1, 'e', '   ', false), (1, 'f', NULL, false), (2, 'g', 'Work', false);"
      "INSERT INTO wishlist_items (user_id, author_id, name, group_name, completed, deleted) "
      "VALUES "
      "(1, 1, 'w', 'Gifts', false, false), (1, 3, 'board wish', 'Trip', false, false),"
      "(1, NULL, 'x', 'Gone', false, true);"
      "INSERT INTO projects (name, color, user_id, deleted) VALUES "
      "('Sport', '#000000', 1, false), ('Dropped', '#000000', 1, true), ('Orphan', '#000000', "
      "NULL, false)");
  // A concurrent refresh is accepted by PostgreSQL only if the view has a unique index on plain
  // columns that covers all its rows. Losing that index would make this statement fail.
  sql(pool, "REFRESH MATERIALIZED VIEW CONCURRENTLY user_group_suggestions_mv");
  // The "C" collation sorts by bytes, which puts the Cyrillic name after the Latin ones whatever
  // locale the database has.
  pqxx::result r = query(pool,
                         "SELECT user_id::text || ':' || group_name FROM "
                         "user_group_suggestions_mv ORDER BY user_id, group_name COLLATE \"C\"");
  EXPECT_EQ(column(r), (std::vector<std::string>{"1:Gifts", "1:Sport", "1:Trip", "1:Дом", "2:Work",
                                                 "3:Trip"}));

  // A second concurrent refresh after a change picks the change up.
  sql(pool, "UPDATE tasks SET deleted = true WHERE user_id = 2");
  sql(pool, "REFRESH MATERIALIZED VIEW CONCURRENTLY user_group_suggestions_mv");
  // User 2 had a single group, from the task just deleted, so no suggestion may be left for them.
  EXPECT_EQ(count(pool, "SELECT count(*) FROM user_group_suggestions_mv WHERE user_id = 2"), 0);
}

// Project 1 has three nodes but only two amounts. Both nodes worth 5 collapse into one sample, and
// the text comes from the later entry, 'new ${0}' of January 2 rather than 'old ${0}' of January
// 1. The ${0} marker must come back unchanged.
TEST(SchemaScoreSampleTest, OneSamplePerProjectAndAmount) {
  TestDatabase db;
  Pool& pool = db.pool();
  sql(pool,
      "INSERT INTO projects (name, color, user_id, deleted) VALUES "
      "('p', '#000000', 1, false), ('gone', '#000000', 1, true);"
      "INSERT INTO entries (text, created_date, user_id) VALUES "
      "('old ${0}', '2025-01-01 10:00:00+00', 1), ('new ${0}', '2025-01-02 10:00:00+00', 1),"
      "('other ${0}', '2025-01-03 10:00:00+00', 1), ('gone ${0}', '2025-01-03 10:00:00+00', 1);"
      "INSERT INTO nodes (project_id, entry_id, score, user_id, created_date) VALUES "
      "(1, 1, 5, 1, '2025-01-01 10:00:00+00'), (1, 2, 5, 1, '2025-01-02 10:00:00+00'),"
      "(1, 3, 2.5, 1, '2025-01-03 10:00:00+00'), (2, 4, 1, 1, '2025-01-03 10:00:00+00');"
      "REFRESH MATERIALIZED VIEW project_score_sample_mv");
  // The node of the deleted project belongs to user 1 as well, so the filter doesn't hide it; the
  // view has to leave it out for the size check to hold.
  pqxx::result r = query(pool,
                         "SELECT project_id, score, entry_message, user_id FROM "
                         "project_score_sample_mv WHERE user_id = 1 ORDER BY project_id, score");
  ASSERT_EQ(r.size(), 2u);
  // Sorting by score puts 2.5 before 5, so the first row is the entry of January 3.
  EXPECT_EQ(r[0]["score"].as<double>(), 2.5);
  EXPECT_EQ(r[0]["entry_message"].as<std::string>(), "other ${0}");
  EXPECT_EQ(r[1]["score"].as<double>(), 5.0);
  EXPECT_EQ(r[1]["entry_message"].as<std::string>(), "new ${0}");
}

}  // namespace
}  // namespace zentrik::schema
