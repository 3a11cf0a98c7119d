#pragma once

#include <string>
#include <vector>

#include "platform/db/pool.h"
#include "platform/result.h"
#include "server/app.h"

namespace zentrik::server {

// The runner's database address, from the same settings as the main pool (never logged).
std::string migrationDatabaseURL();

// Brings the schema up to date before anything else touches the database: finds the migration
// directory, settles a dirty or missing state, and applies the pending files.
platform::Status runMigrations(App& app);

// The same with explicit inputs; `dirs` are tried in order.
platform::Status runMigrationsFrom(platform::db::Pool& pool, const std::string& database_url,
                                   const std::vector<std::string>& dirs);

}  // namespace zentrik::server
