#pragma once

#include <cstddef>
#include <memory>

#include "core/app.h"
#include "platform/db/async_reads.h"
#include "platform/result.h"

namespace zentrik::server {

// The App of a process on `pool`, as start-up and the tests both build it: the settings, the
// token-signing key (a random one, with a warning, when JWT_SECRET is unset), the destination
// filter of outside fetches, the background worker pool, the cron scheduler (not started) and,
// with a pool and `reads_per_io_thread` above 0, the reads from the network threads with that
// many connections per thread. Fails only when no secure random source gives a key.
platform::Result<std::shared_ptr<core::App>> buildApp(
    core::Config config, std::shared_ptr<platform::db::Pool> pool,
    size_t reads_per_io_thread = platform::db::AsyncReads::kDefaultConnectionsPerThread);

}  // namespace zentrik::server
