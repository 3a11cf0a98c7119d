#pragma once

#include "core/app.h"
#include "platform/result.h"

namespace zentrik::journal {

// Rebuilds user_group_suggestions_mv beside its readers (a concurrent refresh). Call it after the
// commit of a write that can change the group names offered (projects, tasks, wishes), never
// while holding a pooled connection. A failure is logged and returned; callers only warn.
platform::Status refreshGroupSuggestionsMV(core::App& app);

}  // namespace zentrik::journal
