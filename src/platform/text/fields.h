#pragma once

#include <string_view>
#include <vector>

namespace zentrik::platform::text {

// The runs of non-blank characters of `text` (ASCII white space separates them).
std::vector<std::string_view> splitFields(std::string_view text);

}  // namespace zentrik::platform::text
