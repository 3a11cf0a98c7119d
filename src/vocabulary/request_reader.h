#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace zentrik::vocabulary {

// One word of a batch; missing texts are empty, a missing dictionary means the default one.
struct WordRequest {
  std::string name;
  std::string translation;
  std::string description;
  std::optional<int64_t> dictionary_id;
};

struct WordsRequest {
  std::vector<WordRequest> words;
};

struct DictionaryRequest {
  std::string name;
};

struct ConfigRequest {
  int64_t words_count = 0;
  std::optional<int64_t> max_cards;
  std::vector<int64_t> dictionary_ids;
};

// Absolute counters to store, not increments. A missing, null or empty time keeps the stored one.
struct TestProgressUpdate {
  int64_t id = 0;
  int64_t success = 0;
  int64_t failure = 0;
  std::optional<std::string> last_success_at;
  std::optional<std::string> last_failure_at;
};

struct TestProgressRequest {
  std::vector<TestProgressUpdate> words;
  std::optional<int64_t> config_id;  // only logged
};

// Request bodies read the way a JSON decoder fills a record: keys matched exactly, else without
// regard to case; unknown keys ignored; null leaves a plain field as it is and clears an optional
// one. These routes answer the decoder's own error text as it stands, so it keeps the wording
// their clients know: "json: cannot unmarshal string into Go struct field WordRequest.words.name
// of type string" names the innermost record and the field path from the top (no array index).
// Syntax errors come first; among type errors the first in body order wins.
platform::Result<WordsRequest> readWordsRequest(std::string_view body);
platform::Result<DictionaryRequest> readDictionaryRequest(std::string_view body);
platform::Result<ConfigRequest> readConfigRequest(std::string_view body);
platform::Result<TestProgressRequest> readTestProgressRequest(std::string_view body);

}  // namespace zentrik::vocabulary
