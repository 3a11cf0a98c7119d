#pragma once

#include <memory>

#include "core/app.h"
#include "platform/result.h"

namespace zentrik::server {

// The App of a process on `pool`, as start-up and the tests both build it: the settings, the
// token-signing key (a random one, with a warning, when JWT_SECRET is unset), the destination
// filter of outside fetches, the background worker pool and the cron scheduler (not started).
// Fails only when no secure random source gives a key.
platform::Result<std::shared_ptr<core::App>> buildApp(core::Config config,
                                                      std::shared_ptr<platform::db::Pool> pool);

}  // namespace zentrik::server
