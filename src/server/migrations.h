#pragma once

#include <string>
#include <vector>

#include "core/app.h"
#include "platform/db/pool.h"
#include "platform/result.h"

namespace zentrik::server {

// Brings the schema up to date before anything else touches the database: finds the migration
// directory, settles a dirty or missing state, and applies the pending files. The runner connects
// with the same database settings as the pool.
platform::Status runMigrations(core::App& app);

// The same with explicit inputs; `dirs` are tried in order.
platform::Status runMigrationsFrom(platform::db::Pool& pool, const std::string& database_url,
                                   const std::vector<std::string>& dirs);

}  // namespace zentrik::server
