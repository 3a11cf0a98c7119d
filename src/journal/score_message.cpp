/*
 * Turns a message holding score tokens into text with numbered placeholders plus a list of names
 * and signed amounts, and builds JSON from the results. parseScoreMessage drives the reading: the
 * pattern finds a token, readAmount decides whether its number is usable, and normalizeLines
 * tidies the text once the tokens are handled. An amount that does not read becomes an error text
 * and does not stop the parse.
 */
#include "journal/score_message.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <cstddef>
#include <optional>

#include "platform/numbers.h"
#include "platform/text/whitespace.h"

namespace zentrik::journal {
namespace {

using platform::text::trimSpace;

// Latin-1 mode: "." then matches every byte but "\n", invalid UTF-8 included, while the only
// literal characters are ASCII, so valid UTF-8 text matches exactly as it would rune by rune.
const RE2& scoreTokenPattern() {
  // Built on the first call and never deleted, so the pattern stays usable while other statics are
  // destroyed at exit.
  static const RE2* re = [] {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    options.set_log_errors(false);
    // The name is lazy but grows until a sign, an amount and "**" follow directly: "**a-1+5**"
    // gives the name "a-1" and the amount 5.
    return new RE2(R"(\*\*(.+?)([+-])([\d.]+)\*\*)", options);
  }();
  return *re;
}

}  // namespace

platform::OrderedJson toJson(const ProcessedNode& node) {
  platform::OrderedJson out = platform::OrderedJson::object();
  out["project"] = node.project;
  out["score"] = node.score;
  return out;
}

platform::OrderedJson toJson(const ProcessedEntry& entry) {
  // Starting from an explicit array makes an entry without nodes give [] instead of null.
  platform::OrderedJson nodes = platform::OrderedJson::array();
  for (const ProcessedNode& n : entry.nodes) nodes.push_back(toJson(n));
  platform::OrderedJson out = platform::OrderedJson::object();
  out["text"] = entry.text;
  out["createdDate"] = entry.createdDate;
  out["nodes"] = std::move(nodes);
  out["raw"] = entry.raw;
  out["markdown"] = entry.markdown;
  return out;
}

AmountReading readAmount(std::string_view s) {
  AmountReading r;
  size_t points = 0;
  size_t digits = 0;
  bool other = false;
  for (char c : s) {
    if (c == '.') {
      ++points;
    } else if (c >= '0' && c <= '9') {
      ++digits;
    } else {
      other = true;
    }
  }
  // "5." and ".5" pass; "." has no digit and "1.2.3" has two points, so both fail.
  if (other || digits == 0 || points > 1) {
    r.error = fmt::format("parsing \"{}\": invalid syntax", s);
    return r;
  }
  std::optional<double> v = platform::parseDouble(s);
  if (!v) {
    r.error = fmt::format("parsing \"{}\": value out of range", s);
    return r;
  }
  r.ok = true;
  r.value = *v;
  return r;
}

ParsedScoreMessage parseScoreMessage(std::string_view text) {
  ParsedScoreMessage out;
  std::string replaced;
  replaced.reserve(text.size());

  const RE2& re = scoreTokenPattern();
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece groups[4];
  size_t pos = 0;
  while (pos <= text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, groups, 4)) {
    // The groups point into `text` itself, so the pointer difference is a byte offset.
    const size_t start = static_cast<size_t>(groups[0].data() - text.data());
    const size_t end = start + groups[0].size();
    replaced.append(text.substr(pos, start - pos));

    std::string_view amount(groups[3].data(), groups[3].size());
    AmountReading reading = readAmount(amount);
    if (!reading.ok) {
      // The token stays as typed and uses up no index, so placeholders and nodes keep matching.
      out.score_errors.push_back(std::move(reading.error));
      replaced.append(text.substr(start, end - start));
    } else {
      double score = reading.value;
      if (groups[2] == "-") score = -score;
      std::string_view name(groups[1].data(), groups[1].size());
      // Doubled braces are literal in fmt, so the first token gives "${0}". The size has to be
      // read before push_back to equal the new node's index.
      replaced.append(fmt::format("${{{}}}", out.nodes.size()));
      out.nodes.push_back({std::string(trimSpace(name)), score});
    }
    pos = end;  // a token is at least six bytes, so this always moves on
  }
  if (pos < text.size()) replaced.append(text.substr(pos));

  out.entry_text = normalizeLines(replaced);
  return out;
}

std::string normalizeLines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t begin = 0;
  while (true) {
    size_t nl = text.find('\n', begin);
    std::string_view line = trimSpace(
        text.substr(begin, nl == std::string_view::npos ? std::string_view::npos : nl - begin));
    if (!line.empty()) {
      // The break goes before each kept line but the first, so " a \n\n b" gives "a\nb" with none
      // at the end.
      if (!out.empty()) out.push_back('\n');
      out.append(line);
    }
    if (nl == std::string_view::npos) break;
    begin = nl + 1;
  }
  return out;
}

std::string toMarkdown(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '*' && i + 1 < text.size() && text[i + 1] == '*') {
      out.push_back('*');
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace zentrik::journal
