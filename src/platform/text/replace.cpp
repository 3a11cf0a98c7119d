/*
 * Builds the result in a separate string and moves it into `text` only when something matched.
 */
#include "platform/text/replace.h"

#include <utility>

namespace zentrik::platform::text {

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t pos = text.find(from, start);
    if (pos == std::string::npos) break;
    out.append(text, start, pos - start);
    out.append(to);
    start = pos + from.size();
  }
  // `from` is not empty here, so a match leaves `start` above 0.
  if (start == 0) return;
  out.append(text, start, std::string::npos);
  text = std::move(out);
}

}  // namespace zentrik::platform::text
