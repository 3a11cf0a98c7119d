#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal/score_message.h"

namespace zentrik::integrations {

// One element of a Telegram message's `entities`; offsets and lengths count UTF-16 code units
// from the start of the message text as received.
struct TelegramEntity {
  std::string type;
  int64_t offset = 0;
  int64_t length = 0;
};

// A bold span that reads as a score: one word of Cyrillic or ASCII letters, digits and "_", a
// sign, and an amount with a digit before any ".".
struct ScoreEntity {
  std::string project;
  double score = 0;
};

// Matches a bold span (already trimmed) against the score-entity pattern. `amount_error`
// receives the reading error of an amount too large to represent (the span then reads as no
// score).
std::optional<ScoreEntity> matchScoreEntity(std::string_view span, std::string* amount_error);

// One pending replacement of the text: `length` bytes from byte `start` become `placeholder`.
struct ReplacementData {
  size_t Start = 0;
  size_t Length = 0;
  std::string Placeholder;
};

// The bold score entities of a message turned into nodes and placeholders, numbered in text
// order from 0. Entities with a negative offset or length, lying outside the text, overlapping a
// span already taken, or not reading as a score are skipped; their text stays as it is.
journal::ParsedScoreMessage parseTelegramEntities(std::string_view full_text,
                                                  const std::vector<TelegramEntity>& entities);

}  // namespace zentrik::integrations
