#include "integrations/todoist_store.h"

#include "platform/db/select.h"
#include "platform/db/transaction.h"

namespace zentrik::integrations {
namespace {

// updated_at changes only when a connection is made, so it orders the connections.
constexpr const char* kFindUserByTodoistUser = R"sql(
  SELECT user_id FROM todoist_integrations WHERE todoist_user_id = $1
  ORDER BY updated_at DESC NULLS LAST, user_id LIMIT 1)sql";

// The conflict target is user_id alone, so two users may hold the same account. If user 5 connects
// account 900 and user 8 does so later, a lookup of 900 gives 8; once 8 disconnects, it gives 5.
constexpr const char* kUpsertTodoistIntegration = R"sql(
  INSERT INTO todoist_integrations (user_id, todoist_user_id, todoist_email, access_token,
                                    updated_at)
  VALUES ($1, $2, $3, $4, CURRENT_TIMESTAMP)
  ON CONFLICT (user_id) DO UPDATE SET
    todoist_user_id = EXCLUDED.todoist_user_id,
    todoist_email = EXCLUDED.todoist_email,
    access_token = EXCLUDED.access_token,
    updated_at = CURRENT_TIMESTAMP)sql";

constexpr const char* kSelectTodoistEmail = R"sql(
  SELECT todoist_email FROM todoist_integrations
  WHERE user_id = $1 AND access_token IS NOT NULL)sql";

constexpr const char* kDeleteTodoistIntegration = R"sql(
  DELETE FROM todoist_integrations WHERE user_id = $1)sql";

}  // namespace

platform::Result<std::optional<int64_t>> findUserByTodoistUser(pqxx::transaction_base& tx,
                                                               int64_t todoist_user_id) {
  return platform::db::selectOptionalId(tx, kFindUserByTodoistUser, todoist_user_id);
}

platform::Status upsertTodoistIntegration(pqxx::transaction_base& tx, int64_t user_id,
                                          int64_t todoist_user_id, const std::string& email,
                                          const std::string& sealed_access_token) {
  // Checked before any SQL is sent: in PostgreSQL a failed statement would abort the caller's
  // whole transaction.
  if (platform::Status storable = platform::db::checkStorableText(email); !storable)
    return storable;
  return platform::db::guarded([&]() {
    tx.exec_params(kUpsertTodoistIntegration, user_id, todoist_user_id, email, sealed_access_token);
  });
}

platform::Result<std::optional<std::string>> selectTodoistEmail(pqxx::transaction_base& tx,
                                                                int64_t user_id) {
  return platform::db::guarded([&]() -> std::optional<std::string> {
    pqxx::result rows = tx.exec_params(kSelectTodoistEmail, user_id);
    if (rows.empty()) return std::nullopt;
    // get yields an empty optional for SQL NULL, where as would throw.
    return rows[0][0].get<std::string>();
  });
}

// Matching no row still counts as success, so disconnecting twice is harmless.
platform::Status deleteTodoistIntegration(pqxx::transaction_base& tx, int64_t user_id) {
  return platform::db::guarded([&]() { tx.exec_params(kDeleteTodoistIntegration, user_id); });
}

}  // namespace zentrik::integrations
