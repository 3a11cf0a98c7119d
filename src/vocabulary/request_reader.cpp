/*
 * Decodes JSON request bodies into request records and words type errors the way Go's
 * encoding/json does. Each public reader parses the body, then lets readRecord match keys to
 * fields and pass every known value to a reader for its type, along with its Place. One Decoder is
 * shared by the whole walk and holds the first type error; finish turns it into the result or
 * returns the record. A body that does not parse fails before any of this. Unknown keys are
 * skipped and missing ones leave the record's defaults.
 */
#include "vocabulary/request_reader.h"

#include <initializer_list>
#include <utility>

#include "platform/json.h"

namespace zentrik::vocabulary {
namespace {

using platform::Error;
using platform::OrderedJson;
using platform::Result;

// Record types are named with their package, as the decoder prints a type.
constexpr std::string_view kWordsRequestType = "main.WordsRequest";
constexpr std::string_view kWordRequestType = "main.WordRequest";
// Printed when the list itself has the wrong type, while the element's own type is printed for a
// bad element.
constexpr std::string_view kWordListType = "[]main.WordRequest";
constexpr std::string_view kDictionaryRequestType = "main.DictionaryRequest";
constexpr std::string_view kConfigRequestType = "main.ConfigRequest";
constexpr std::string_view kTestProgressRequestType = "main.TestProgressRequest";
constexpr std::string_view kTestProgressUpdateType = "main.TestProgressUpdate";
constexpr std::string_view kUpdateListType = "[]main.TestProgressUpdate";

// Whole and fractional numbers share one name. The readers handle null before they ask, so the
// last return is not reached from them.
const char* kindName(const OrderedJson& v) {
  if (v.is_string()) return "string";
  if (v.is_boolean()) return "bool";
  if (v.is_number()) return "number";
  if (v.is_array()) return "array";
  if (v.is_object()) return "object";
  return "null";
}

// Where a value sits: the innermost record around it and the field path from the top. Both are
// empty for the body itself.
struct Place {
  // Refers to a string literal passed to readRecord, so it stays valid for as long as the Place is
  // used.
  std::string_view record;
  // Parts are joined by dots and list positions are not recorded: the name of any element in
  // "words" is "words.name".
  std::string path;
};

// Keeps the first type error and lets decoding go on, so that a later field cannot hide it.
class Decoder {
 public:
  void typeError(std::string_view value, const Place& at, std::string_view type) {
    // With {"words_count":"x","max_cards":true} only the string for words_count is reported.
    if (error_) return;
    // The body itself has no field to name: an array sent as a words request gives "json: cannot
    // unmarshal array into Go value of type main.WordsRequest".
    if (at.record.empty()) {
      error_ = platform::errorf("json: cannot unmarshal {} into Go value of type {}", value, type);
    } else {
      error_ = platform::errorf("json: cannot unmarshal {} into Go struct field {}.{} of type {}",
                                value, at.record, at.path, type);
    }
  }
  // Handed out by reference so that finish can move the error out.
  std::optional<Error>& error() { return error_; }

 private:
  std::optional<Error> error_;
};

void readString(Decoder& d, const OrderedJson& v, const Place& at, std::string& out) {
  // Null counts as no value and keeps what is there, unlike in the optional readers, where it
  // clears the field.
  if (v.is_null()) return;
  if (!v.is_string()) return d.typeError(kindName(v), at, "string");
  out = v.get<std::string>();
}

void readOptionalString(Decoder& d, const OrderedJson& v, const Place& at,
                        std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return;
  }
  if (!v.is_string()) return d.typeError(kindName(v), at, "string");
  out = v.get<std::string>();
}

// Only a whole number inside the 64-bit range decodes into an integer; "1.0" and "1e3" do not.
std::optional<int64_t> readIntValue(Decoder& d, const OrderedJson& v, const Place& at) {
  if (!v.is_number()) {
    d.typeError(kindName(v), at, "int");
    return std::nullopt;
  }
  // The error of asInt64 is dropped in favour of the decoder's wording. For a words_count of 1.5
  // that is "json: cannot unmarshal number 1.5 into Go struct field ConfigRequest.words_count of
  // type int".
  Result<int64_t> n = platform::asInt64(v, at.path);
  if (!n) {
    d.typeError("number " + platform::marshalJson(v), at, "int");
    return std::nullopt;
  }
  return *n;
}

void readInt(Decoder& d, const OrderedJson& v, const Place& at, int64_t& out) {
  if (v.is_null()) return;
  // A value that does not decode leaves the field untouched; the error is already kept in the
  // decoder.
  if (std::optional<int64_t> n = readIntValue(d, v, at)) out = *n;
}

void readOptionalInt(Decoder& d, const OrderedJson& v, const Place& at,
                     std::optional<int64_t>& out) {
  if (v.is_null()) {
    out.reset();
    return;
  }
  if (std::optional<int64_t> n = readIntValue(d, v, at)) out = *n;
}

// The field a body key decodes into: an exact name first, else one equal without regard to case.
std::optional<size_t> fieldFor(std::string_view key,
                               std::initializer_list<std::string_view> names) {
  // The position returned is the field index the callers switch on. Going through all names for an
  // exact match first keeps an earlier name that differs only in case from winning.
  size_t i = 0;
  for (std::string_view name : names) {
    if (key == name) return i;
    ++i;
  }
  i = 0;
  for (std::string_view name : names) {
    if (platform::fieldNameMatches(key, name)) return i;
    ++i;
  }
  return std::nullopt;
}

// Decodes the object `v` (sitting at `at`) into a record named `record` of the printed `type`,
// handing each known key in body order to on_field(index, value, place of the field).
template <typename OnField>
void readRecord(Decoder& d, const OrderedJson& v, const Place& at, std::string_view type,
                std::string_view record, std::initializer_list<std::string_view> fields,
                OnField on_field) {
  // A null record is no error: a body of just null comes out as the default record, and checks
  // such as the one for a required name have to catch it.
  if (v.is_null()) return;
  if (!v.is_object()) return d.typeError(kindName(v), at, type);
  // Keys differing only in case reach the same field, and the later one wins:
  // {"name":"a","NAME":"b"} ends as "b".
  for (auto it = v.begin(); it != v.end(); ++it) {
    std::optional<size_t> index = fieldFor(it.key(), fields);
    if (!index) continue;
    // Takes the listed spelling, so an error about the key "Name" speaks of "name".
    std::string_view name = *(fields.begin() + *index);
    // For "id" inside the list "words" this gives the path "words.id", with the innermost record's
    // name beside it.
    Place field{record, at.path.empty() ? std::string(name) : at.path + "." + std::string(name)};
    on_field(*index, it.value(), field);
  }
}

// A list replaces what the field held; null empties it; a null element keeps its zero value.
template <typename T, typename ReadElement>
void readList(Decoder& d, const OrderedJson& v, const Place& at, std::string_view type,
              std::vector<T>& out, ReadElement read_element) {
  // Clearing comes first so that a second key for the same field, such as "Words" after "words",
  // replaces the list instead of extending it.
  out.clear();
  if (v.is_null()) return;
  if (!v.is_array()) return d.typeError(kindName(v), at, type);
  for (const OrderedJson& element : v) {
    // Value-initialised so that an element the reader leaves alone is well defined: [3,null] in
    // dictionary_ids becomes 3 and 0.
    T item{};
    read_element(element, item);
    // An element with a type error is added too, which does no harm because finish then discards
    // the whole record.
    out.push_back(std::move(item));
  }
}

template <typename T>
Result<T> finish(Decoder& d, T value) {
  // Any type error outweighs the value, so callers do not get a partly decoded record.
  if (d.error()) return std::move(*d.error());
  return value;
}

void readWord(Decoder& d, const OrderedJson& v, const Place& at, WordRequest& w) {
  readRecord(d, v, at, kWordRequestType, "WordRequest",
             {"name", "translation", "description", "dictionary_id"},
             [&](size_t field, const OrderedJson& value, const Place& place) {
               // The cases follow the order of the name list above, and default stands for the
               // last name; a new field needs both changed together.
               switch (field) {
                 case 0:
                   return readString(d, value, place, w.name);
                 case 1:
                   return readString(d, value, place, w.translation);
                 case 2:
                   return readString(d, value, place, w.description);
                 default:
                   return readOptionalInt(d, value, place, w.dictionary_id);
               }
             });
}

// The two times are taken as plain strings; whether they are valid times is not examined here.
void readUpdate(Decoder& d, const OrderedJson& v, const Place& at, TestProgressUpdate& u) {
  readRecord(d, v, at, kTestProgressUpdateType, "TestProgressUpdate",
             {"id", "success", "failure", "last_success_at", "last_failure_at"},
             [&](size_t field, const OrderedJson& value, const Place& place) {
               switch (field) {
                 case 0:
                   return readInt(d, value, place, u.id);
                 case 1:
                   return readInt(d, value, place, u.success);
                 case 2:
                   return readInt(d, value, place, u.failure);
                 case 3:
                   return readOptionalString(d, value, place, u.last_success_at);
                 default:
                   return readOptionalString(d, value, place, u.last_failure_at);
               }
             });
}

}  // namespace

Result<WordsRequest> readWordsRequest(std::string_view body) {
  Result<OrderedJson> parsed = platform::parseJson(body);
  if (!parsed) return std::move(parsed).error();
  Decoder d;
  WordsRequest out;
  readRecord(d, *parsed, Place{}, kWordsRequestType, "WordsRequest", {"words"},
             [&](size_t, const OrderedJson& value, const Place& place) {
               // Elements get the place of the list, so {"words":[5]} is reported against
               // WordsRequest.words with the type main.WordRequest.
               readList(d, value, place, kWordListType, out.words,
                        [&](const OrderedJson& e, WordRequest& w) { readWord(d, e, place, w); });
             });
  return finish(d, std::move(out));
}

Result<DictionaryRequest> readDictionaryRequest(std::string_view body) {
  Result<OrderedJson> parsed = platform::parseJson(body);
  if (!parsed) return std::move(parsed).error();
  Decoder d;
  DictionaryRequest out;
  // With a single listed field the index can only be 0, so the callback ignores it.
  readRecord(d, *parsed, Place{}, kDictionaryRequestType, "DictionaryRequest", {"name"},
             [&](size_t, const OrderedJson& value, const Place& place) {
               readString(d, value, place, out.name);
             });
  return finish(d, std::move(out));
}

Result<ConfigRequest> readConfigRequest(std::string_view body) {
  Result<OrderedJson> parsed = platform::parseJson(body);
  if (!parsed) return std::move(parsed).error();
  Decoder d;
  ConfigRequest out;
  readRecord(d, *parsed, Place{}, kConfigRequestType, "ConfigRequest",
             {"words_count", "max_cards", "dictionary_ids"},
             [&](size_t field, const OrderedJson& value, const Place& place) {
               switch (field) {
                 case 0:
                   return readInt(d, value, place, out.words_count);
                 case 1:
                   // A missing max_cards and a null one both mean no card limit.
                   return readOptionalInt(d, value, place, out.max_cards);
                 default:
                   return readList(
                       d, value, place, "[]int", out.dictionary_ids,
                       [&](const OrderedJson& e, int64_t& id) { readInt(d, e, place, id); });
               }
             });
  return finish(d, std::move(out));
}

Result<TestProgressRequest> readTestProgressRequest(std::string_view body) {
  Result<OrderedJson> parsed = platform::parseJson(body);
  if (!parsed) return std::move(parsed).error();
  Decoder d;
  TestProgressRequest out;
  readRecord(
      d, *parsed, Place{}, kTestProgressRequestType, "TestProgressRequest", {"words", "config_id"},
      [&](size_t field, const OrderedJson& value, const Place& place) {
        // Returns early for config_id, so the lines below deal with "words" alone.
        if (field == 1) return readOptionalInt(d, value, place, out.config_id);
        readList(d, value, place, kUpdateListType, out.words,
                 [&](const OrderedJson& e, TestProgressUpdate& u) { readUpdate(d, e, place, u); });
      });
  return finish(d, std::move(out));
}

}  // namespace zentrik::vocabulary
