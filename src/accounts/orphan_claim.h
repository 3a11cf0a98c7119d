#pragma once

#include <cstdint>

#include "server/app.h"

namespace zentrik::accounts {

// Gives every owner-less row of the tables that accept them (rows from before accounts existed
// and those stored by the public message webhook) to `user_id`. Each table is updated on its own:
// a failure in one is logged and leaves the others done.
void claimOrphanedData(server::App& app, int64_t user_id);

}  // namespace zentrik::accounts
