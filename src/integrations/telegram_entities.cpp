#include "integrations/telegram_entities.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>

#include "platform/text/utf16.h"
#include "platform/text/whitespace.h"

namespace zentrik::integrations {
namespace {

// UTF-8 mode, so the Cyrillic ranges are ranges of code points; \w and \d stay ASCII in RE2.
const RE2& scoreEntityPattern() {
  static const RE2* re = [] {
    RE2::Options options;
    options.set_log_errors(false);
    return new RE2(R"(^([а-яА-ЯёЁ\w]+)([+-])(\d+(?:\.\d+)?)$)", options);
  }();
  return *re;
}

}  // namespace

std::optional<ScoreEntity> matchScoreEntity(std::string_view span, std::string* amount_error) {
  std::string name;
  std::string sign;
  std::string amount;
  if (!RE2::FullMatch(re2::StringPiece(span.data(), span.size()), scoreEntityPattern(), &name,
                      &sign, &amount)) {
    return std::nullopt;
  }
  journal::AmountReading reading = journal::readAmount(amount);
  if (!reading.ok) {
    if (amount_error) *amount_error = std::move(reading.error);
    return std::nullopt;
  }
  return ScoreEntity{std::move(name), sign == "-" ? -reading.value : reading.value};
}

journal::ParsedScoreMessage parseTelegramEntities(std::string_view full_text,
                                                  const std::vector<TelegramEntity>& entities) {
  std::vector<TelegramEntity> bold;
  for (const TelegramEntity& e : entities) {
    if (e.type == "bold") bold.push_back(e);
  }
  std::stable_sort(bold.begin(), bold.end(), [](const TelegramEntity& a, const TelegramEntity& b) {
    return a.offset < b.offset;
  });

  journal::ParsedScoreMessage out;
  std::vector<ReplacementData> replacements;
  size_t taken_end = 0;
  for (const TelegramEntity& e : bold) {
    if (e.offset < 0 || e.length < 0) continue;
    const size_t start = platform::text::utf16OffsetToUTF8(full_text, e.offset);
    const size_t length = platform::text::utf16LengthToUTF8(full_text, e.offset, e.length);
    if (start + length > full_text.size()) continue;
    // Spans are replaced whole, so a span reaching into one already taken would cut into its
    // placeholder; the first one in text order keeps its place.
    if (!replacements.empty() && start < taken_end) continue;

    std::string amount_error;
    std::optional<ScoreEntity> score =
        matchScoreEntity(platform::text::trimSpace(full_text.substr(start, length)), &amount_error);
    if (!score) {
      if (!amount_error.empty()) out.score_errors.push_back(std::move(amount_error));
      continue;
    }
    replacements.push_back({start, length, fmt::format("${{{}}}", out.nodes.size())});
    out.nodes.push_back({std::move(score->project), score->score});
    taken_end = start + length;
  }

  // The spans do not overlap and are in text order, so one pass forward gives the same text as
  // replacing from the end.
  std::string replaced;
  replaced.reserve(full_text.size());
  size_t pos = 0;
  for (const ReplacementData& r : replacements) {
    replaced.append(full_text.substr(pos, r.Start - pos));
    replaced.append(r.Placeholder);
    pos = r.Start + r.Length;
  }
  replaced.append(full_text.substr(pos));
  out.entry_text = journal::normalizeLines(replaced);
  return out;
}

}  // namespace zentrik::integrations
