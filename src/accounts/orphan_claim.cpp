/*
 * Gives rows without an owner to one user, one UPDATE for each table in a fixed list. The overload
 * taking an App opens a transaction and hands it to the other overload, which walks the list. For
 * each table it first asks whether a user_id column exists and then updates, both inside one
 * savepoint. Neither overload returns an outcome, so the log is the only place a skipped or failed
 * table shows.
 */
#include "accounts/orphan_claim.h"

#include <string>
#include <string_view>

#include "platform/db/pool.h"
#include "platform/db/savepoint.h"
#include "platform/log.h"

namespace zentrik::accounts {
namespace {

// The table name is compared as a text value here, so it can be bound as $1. current_schema()
// keeps a table of the same name in another schema from answering.
constexpr const char* kSelectHasUserIdColumn = R"sql(
  SELECT EXISTS (
    SELECT 1 FROM information_schema.columns
    WHERE table_schema = current_schema() AND table_name = $1 AND column_name = 'user_id'))sql";

// Table names are fixed here and never come from input; one statement per table.
struct ClaimStatement {
  std::string_view table;
  const char* sql;
};

// The IS NULL condition leaves rows that already have an owner alone, so a repeated claim changes
// nothing more.
constexpr ClaimStatement kClaimStatements[] = {
    {"projects", "UPDATE projects SET user_id = $1 WHERE user_id IS NULL"},
    {"entries", "UPDATE entries SET user_id = $1 WHERE user_id IS NULL"},
    {"nodes", "UPDATE nodes SET user_id = $1 WHERE user_id IS NULL"},
    {"dictionaries", "UPDATE dictionaries SET user_id = $1 WHERE user_id IS NULL"},
    {"words", "UPDATE words SET user_id = $1 WHERE user_id IS NULL"},
    {"progress", "UPDATE progress SET user_id = $1 WHERE user_id IS NULL"},
    {"configs", "UPDATE configs SET user_id = $1 WHERE user_id IS NULL"},
    {"telegram_integrations",
     "UPDATE telegram_integrations SET user_id = $1 WHERE user_id IS NULL"},
    {"weekly_goals", "UPDATE weekly_goals SET user_id = $1 WHERE user_id IS NULL"},
};

}  // namespace

void claimOrphanedData(pqxx::transaction_base& tx, int64_t user_id) {
  for (const ClaimStatement& claim : kClaimStatements) {
    // A table skipped for want of an owner column, told apart from a failed claim.
    bool no_owner_column = false;
    platform::Result<pqxx::result::size_type> changed = platform::db::underSavepoint(
        tx, [&](pqxx::transaction_base& step) -> platform::Result<pqxx::result::size_type> {
          bool has_column = false;
          try {
            has_column =
                step.exec_params1(kSelectHasUserIdColumn, std::string(claim.table))[0].as<bool>();
          } catch (...) {
            has_column = false;  // a failed question counts as no column
          }
          if (!has_column) {
            // The flag must be set before returning, because the blank Error by itself looks like
            // any other failure.
            no_owner_column = true;
            return platform::Error{};
          }
          return step.exec_params(claim.sql, user_id).affected_rows();
        });
    // This test has to come before the general one, since a skipped table also arrives as a failed
    // result.
    if (!changed && no_owner_column) {
      platform::logf("Skipping {}: user_id column does not exist (run migrations as table owner)",
                     claim.table);
      continue;
    }
    if (!changed) {
      platform::logf("Error claiming orphaned data in {}: {}", claim.table,
                     changed.error().message);
      continue;
    }
    if (*changed > 0) {
      platform::logf("Claimed {} orphaned rows in {} for user {}", *changed, claim.table, user_id);
    }
  }
}

void claimOrphanedData(server::App& app, int64_t user_id) {
  platform::Status s = app.DB->transaction([&](pqxx::work& tx) { claimOrphanedData(tx, user_id); });
  if (!s) platform::logf("Error claiming orphaned data: {}", s.error().message);
}

}  // namespace zentrik::accounts
