#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace zentrik::tasks {

// Rewrites a subtask line of a draft entry so that its reward placeholders name the entry's
// node indexes instead of the subtask's own reward positions (`index_of`: position -> index).
// First every "${p}" of a known position at once; then, for p from 99 down to 0, every "$p"
// followed by a non-digit (or the end), the following character being part of the match, so of
// "$1$1" only the first is rewritten. Positions above 99 are rewritten in the braced form only.
std::string renumberDraftPlaceholders(std::string_view line,
                                      const std::map<int64_t, int64_t>& index_of);

}  // namespace zentrik::tasks
