#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.h"

namespace zentrik::vocabulary {

// A word with the caller's learning progress (0, 0 and no times without a progress row). The
// times are the database's own text of the stored values: clients send them back unchanged with
// their test results, so they must read back as the same instants.
struct Word {
  int64_t id = 0;
  std::string name;
  std::string translation;
  std::string description;
  int64_t success = 0;
  int64_t failure = 0;
  std::optional<std::string> last_success_at;
  std::optional<std::string> last_failure_at;
};

struct Dictionary {
  int64_t id = 0;
  std::string name;
  int64_t words_count = 0;
};

struct Config {
  int64_t id = 0;
  int64_t words_count = 0;
  std::optional<int64_t> max_cards;
};

platform::OrderedJson toJson(const Word& w);
// The same record, byte for byte, written straight onto `out`.
void writeWord(platform::JsonWriter& out, const Word& w);
platform::OrderedJson toJson(const Dictionary& d);
platform::OrderedJson toJson(const Config& c);

// A JSON array of the records, the empty array for none.
template <typename T>
platform::OrderedJson toJsonArray(const std::vector<T>& items) {
  platform::OrderedJson out = platform::OrderedJson::array();
  for (const T& item : items) out.push_back(toJson(item));
  return out;
}

}  // namespace zentrik::vocabulary
