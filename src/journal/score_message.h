#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"

namespace zentrik::journal {

// One score token that read: the trimmed project name and the signed amount.
struct ProcessedNode {
  std::string project;
  double score = 0;
};

// What reading a message gives; also the answer of the message routes and the result of the
// Telegram bot's own parser.
struct ProcessedEntry {
  std::string text;
  std::string createdDate;  // RFC 3339, whole seconds, offset of TIMEZONE
  std::vector<ProcessedNode> nodes;
  std::string raw;
  std::string markdown;
};

platform::OrderedJson toJson(const ProcessedNode& node);
platform::OrderedJson toJson(const ProcessedEntry& entry);

// A message with its score tokens replaced by node placeholders.
struct ParsedScoreMessage {
  // Placeholders in place of the tokens that read; lines trimmed, empty lines dropped.
  std::string entry_text;
  std::vector<ProcessedNode> nodes;  // in token order; index i is placeholder "${i}"
  // One reading error per token whose amount did not read (those tokens stay in the text).
  std::vector<std::string> score_errors;
};

// Finds the score tokens "**name+5**" / "**name-1.5**" of `text` (the text is not trimmed as a
// whole; its lines are).
ParsedScoreMessage parseScoreMessage(std::string_view text);

// Splits at "\n", trims each line of Unicode white space, drops empty lines, joins with "\n".
std::string normalizeLines(std::string_view text);

// Every "**" becomes "*" (left to right, so "***" gives "**").
std::string toMarkdown(std::string_view text);

// The amount of a token read as a decimal double: digits with at most one point and at least
// one digit. The error text names why it did not read.
struct AmountReading {
  bool ok = false;
  double value = 0;
  std::string error;
};
AmountReading readAmount(std::string_view digits_and_points);

}  // namespace zentrik::journal
