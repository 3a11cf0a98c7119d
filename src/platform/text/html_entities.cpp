#include "platform/text/html_entities.h"

#include <algorithm>
#include <cstddef>

#include "platform/text/html_entities_table.h"

namespace zentrik::platform::text {
namespace {

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

const entity_table::NamedReference* findName(std::string_view name) {
  const auto* begin = std::begin(entity_table::kNamedReferences);
  const auto* end = std::end(entity_table::kNamedReferences);
  const auto* it = std::lower_bound(
      begin, end, name,
      [](const entity_table::NamedReference& r, std::string_view n) { return r.name < n; });
  return it != end && it->name == name ? it : nullptr;
}

bool isAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `s` starts at "&". Appends the decoded reference (or the "&" alone when none starts here) and
// returns how many bytes of `s` it stood for.
size_t decodeReference(std::string_view s, std::string& out) {
  if (s.size() <= 1) {
    out += '&';
    return 1;
  }
  size_t i = 1;
  if (s[i] == '#') {
    if (s.size() <= 3) {  // at least "&#" and one more character before anything can match
      out += '&';
      return 1;
    }
    ++i;
    bool hex = s[i] == 'x' || s[i] == 'X';
    if (hex) ++i;
    // Kept saturated above the Unicode range so that long digit runs cannot wrap around into a
    // valid character.
    constexpr char32_t kTooLarge = 0x110000;
    char32_t value = 0;
    while (i < s.size()) {
      char c = s[i++];
      int digit = hex ? hexValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
      if (digit >= 0) {
        value =
            std::min<char32_t>(value * (hex ? 16 : 10) + static_cast<char32_t>(digit), kTooLarge);
        continue;
      }
      if (c != ';') --i;
      break;
    }
    if (i <= 3) {  // "&#", "&#x" or "&#;" with no digit: not a reference
      out += '&';
      return 1;
    }
    if (value >= 0x80 && value <= 0x9F) {
      value = entity_table::kWindows1252[value - 0x80];
    } else if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
      value = 0xFFFD;
    }
    appendUtf8(out, value);
    return i;
  }

  while (i < s.size()) {
    char c = s[i++];
    if (isAlnum(c)) continue;
    if (c != ';') --i;
    break;
  }
  std::string_view name = s.substr(1, i - 1);
  if (!name.empty()) {
    if (const auto* ref = findName(name)) {
      appendUtf8(out, ref->first);
      if (ref->second != 0) appendUtf8(out, ref->second);
      return i;
    }
    // "&notit;" reads as "¬it;": a legacy name may stand without its ";" before other letters.
    size_t longest = std::min(name.size() - 1, entity_table::kLongestNameWithoutSemicolon);
    for (size_t j = longest; j > 1; --j) {
      if (const auto* ref = findName(name.substr(0, j))) {
        appendUtf8(out, ref->first);
        return j + 1;
      }
    }
  }
  out.append(s.substr(0, i));
  return i;
}

}  // namespace

std::string unescapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t amp = text.find('&', pos);
    if (amp == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, amp - pos));
    pos = amp + decodeReference(text.substr(amp), out);
  }
  return out;
}

}  // namespace zentrik::platform::text
