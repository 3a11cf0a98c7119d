#pragma once

#include <cstdint>

#include "core/app.h"
#include "platform/result.h"
#include "platform/time.h"

namespace zentrik::statistics {

using core::App;

// Whether the user's stored confirmation (priorities_confirmed_year/_week) is the ISO week of
// `now` in TIMEZONE. A missing user or unreadable columns are an error (false with it).
platform::Result<bool> isPrioritiesConfirmedForUser(App& app, int64_t user_id,
                                                    platform::Instant now = platform::now());

}  // namespace zentrik::statistics
