#pragma once

#include <string>
#include <string_view>

namespace zentrik::platform::text {

// Replaces every occurrence of `from` in `text` with `to`, left to right, never inside a
// replacement; an empty `from` changes nothing.
void replaceAll(std::string& text, std::string_view from, std::string_view to);

}  // namespace zentrik::platform::text
