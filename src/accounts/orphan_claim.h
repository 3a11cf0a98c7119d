#pragma once

#include <cstdint>
#include <pqxx/pqxx>

#include "core/app.h"

namespace zentrik::accounts {

// Gives every owner-less row of the tables that accept them (rows from before accounts existed
// and those stored by the public message webhook) to `user_id`, inside the caller's transaction.
// Each table is claimed under its own savepoint: a failure in one is logged and leaves the others
// claimed.
void claimOrphanedData(pqxx::transaction_base& tx, int64_t user_id);

// The same claim in a transaction of its own (a login).
void claimOrphanedData(core::App& app, int64_t user_id);

}  // namespace zentrik::accounts
