#include "tasks/draft_entries_rules.h"

#include <fmt/format.h>

#include <optional>

#include "platform/numbers.h"

namespace zentrik::tasks {
namespace {

constexpr int64_t kMaxUnbracedPosition = 99;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The position written between "${" and "}" when it is written the way "${%d}" writes one (an
// optional minus, digits, no leading zeros).
std::optional<int64_t> bracedPosition(std::string_view inner) {
  std::optional<int64_t> p = platform::parseInt64(inner);
  if (!p || inner.empty() || inner[0] == '+' || fmt::format("{}", *p) != inner) {
    return std::nullopt;
  }
  return p;
}

}  // namespace

std::string renumberDraftPlaceholders(std::string_view line,
                                      const std::map<int64_t, int64_t>& index_of) {
  // Braced pass: one scan, so a placeholder it writes is never read again.
  std::string text;
  size_t start = 0;
  for (;;) {
    size_t open = line.find("${", start);
    if (open == std::string_view::npos) break;
    size_t close = line.find('}', open + 2);
    if (close == std::string_view::npos) break;
    std::optional<int64_t> p = bracedPosition(line.substr(open + 2, close - open - 2));
    auto it = p ? index_of.find(*p) : index_of.end();
    if (it == index_of.end()) {
      text.append(line, start, open + 2 - start);
      start = open + 2;
      continue;
    }
    text.append(line, start, open - start);
    text += fmt::format("${{{}}}", it->second);
    start = close + 1;
  }
  text.append(line, start, std::string_view::npos);

  // Unbraced passes, highest position first, each over the text the previous one left.
  for (int64_t p = kMaxUnbracedPosition; p >= 0; --p) {
    auto it = index_of.find(p);
    if (it == index_of.end()) continue;
    const std::string placeholder = fmt::format("${}", p);
    const std::string replacement = fmt::format("${{{}}}", it->second);
    std::string out;
    size_t from = 0;
    size_t copied = 0;
    for (;;) {
      size_t pos = text.find(placeholder, from);
      if (pos == std::string::npos) break;
      size_t after = pos + placeholder.size();
      if (after < text.size() && isDigit(text[after])) {
        from = pos + 1;
        continue;
      }
      out.append(text, copied, pos - copied);
      out += replacement;
      // The character after the digits belongs to the match: it is kept, and no match can
      // start inside it.
      size_t end = after < text.size() ? after + 1 : after;
      out.append(text, after, end - after);
      copied = end;
      from = end;
    }
    if (copied == 0) continue;
    out.append(text, copied, std::string::npos);
    text = std::move(out);
  }
  return text;
}

}  // namespace zentrik::tasks
