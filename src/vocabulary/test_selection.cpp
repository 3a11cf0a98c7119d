#include "vocabulary/test_selection.h"

#include <optional>

#include "platform/numbers.h"

namespace zentrik::vocabulary {
namespace {

// Computed in double precision and cut toward zero (10 words give 3 and 4, 3 words 0 and 1). A
// count of 0 or below, which only a configuration written elsewhere can hold, gives no words
// rather than a negative row limit.
int64_t share(int64_t words_count, double fraction) {
  std::optional<int64_t> n = platform::truncateToInt64(static_cast<double>(words_count) * fraction);
  return n && *n > 0 ? *n : 0;
}

}  // namespace

GroupLimits groupLimits(int64_t words_count) {
  return {share(words_count, 0.3), share(words_count, 0.4)};
}

int64_t staleWordsNeeded(int64_t words_count, int64_t collected) {
  return words_count > collected ? words_count - collected : 0;
}

}  // namespace zentrik::vocabulary
