/*
 * Cuts text into views at white space; the views point into the caller's buffer, which must
 * outlive them.
 */
#include "platform/text/fields.h"

#include <cctype>

namespace zentrik::platform::text {

std::vector<std::string_view> splitFields(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    // Trailing blanks leave i equal to start, so no empty field is added.
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

}  // namespace zentrik::platform::text
