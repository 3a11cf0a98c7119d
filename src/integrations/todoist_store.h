#pragma once

#include <cstdint>
#include <optional>
#include <pqxx/pqxx>
#include <string>

#include "platform/result.h"

namespace zentrik::integrations {

// The user a Todoist account belongs to. An account connected by several users is credited to
// the one who connected it last.
platform::Result<std::optional<int64_t>> findUserByTodoistUser(pqxx::transaction_base& tx,
                                                               int64_t todoist_user_id);

// One row per user: a new connection replaces the account, e-mail and (sealed) token.
platform::Status upsertTodoistIntegration(pqxx::transaction_base& tx, int64_t user_id,
                                          int64_t todoist_user_id, const std::string& email,
                                          const std::string& sealed_access_token);

// The e-mail of a connection that still holds a token; nullopt when there is none (or the
// e-mail is NULL).
platform::Result<std::optional<std::string>> selectTodoistEmail(pqxx::transaction_base& tx,
                                                                int64_t user_id);

platform::Status deleteTodoistIntegration(pqxx::transaction_base& tx, int64_t user_id);

}  // namespace zentrik::integrations
