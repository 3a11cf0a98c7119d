#pragma once

#include "support/scoped_env.h"

namespace zentrik::integrations::test {

using testing::ScopedEnv;

}  // namespace zentrik::integrations::test
