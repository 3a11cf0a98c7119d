/*
 * Rebuilds the materialized view with one statement and logs a failure before handing it back.
 */
#include "journal/group_suggestions.h"

#include "platform/db/pool.h"
#include "platform/log.h"

namespace zentrik::journal {
namespace {

// PostgreSQL accepts CONCURRENTLY only on a view that is already populated and has a suitable
// unique index.
constexpr const char* kRefreshGroupSuggestions =
    "REFRESH MATERIALIZED VIEW CONCURRENTLY user_group_suggestions_mv";

}  // namespace

platform::Status refreshGroupSuggestionsMV(core::App& app) {
  platform::Status s =
      app.DB->exec([](pqxx::nontransaction& tx) { tx.exec(kRefreshGroupSuggestions); });
  if (!s) platform::logf("Error refreshing user_group_suggestions_mv: {}", s.error().message);
  return s;
}

}  // namespace zentrik::journal
