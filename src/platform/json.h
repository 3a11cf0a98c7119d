#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/result.h"

namespace zentrik::platform {

// Records keep their fields in the order they were added; objects built on the spot sort their
// keys in ascending byte order.
using OrderedJson = nlohmann::ordered_json;
using Json = nlohmann::json;

// The text of an answer body: compact JSON followed by "\n". "<", ">", "&", U+2028 and U+2029 are
// written as \u003c, \u003e, \u0026, \u2028, \u2029 so the text is safe inside HTML; invalid
// UTF-8 in strings becomes \ufffd (one per bad byte); whole-valued doubles carry no fraction
// (5, not 5.0), other doubles use the shortest text that reads back to the same value, with an
// exponent only below 1e-6 or from 1e21 on. NaN and infinities, which JSON cannot hold, are
// written as null. Never throws.
std::string writeJson(const OrderedJson& value);
std::string writeJson(const Json& value);

// The same text without the final "\n", for JSON embedded elsewhere (token parts, SQL params).
std::string marshalJson(const OrderedJson& value);
std::string marshalJson(const Json& value);

// Writes one JSON text piece by piece onto the end of `out` with the rules of marshalJson, so
// that a long list answer goes from its rows straight into the body without a document of the
// whole answer: the bytes are those marshalJson gives the same document. Commas come by
// themselves; the caller opens and closes what it begins, in order.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  void key(std::string_view name);  // in an object, before each value

  void value(std::string_view text);
  void value(const char* text) { value(std::string_view(text)); }
  void value(const std::string& text) { value(std::string_view(text)); }
  void value(double number);
  void value(int64_t number);
  void value(bool flag);
  void null();
  void document(const OrderedJson& part);  // a small part that is already a document

  // A member of the open object: its key, then its value.
  template <typename T>
  void member(std::string_view name, const T& v) {
    key(name);
    value(v);
  }
  // The member only when `v` holds a value; an absent one is left out.
  template <typename T>
  void memberIfPresent(std::string_view name, const std::optional<T>& v) {
    if (v) member(name, *v);
  }

 private:
  void separate();

  std::string& out_;
  std::string first_;  // per open container: 1 while nothing is written in it yet
  bool after_key_ = false;
};

// Reads the first JSON value of `text`, the way a streaming decoder reads a request body: what
// follows that value is not looked at. Invalid UTF-8 inside strings, and a "\uXXXX" escape of a
// lone UTF-16 surrogate, read as U+FFFD. An empty body fails with "EOF", a truncated one with
// "unexpected EOF". Never throws.
Result<OrderedJson> parseJson(std::string_view text);

// parseJson for a body that must decode into a record: an object, or `null`, which decodes as an
// object with no keys. Any other value fails with "json: cannot unmarshal <kind> into object".
Result<OrderedJson> parseJsonObject(std::string_view text);

// The member of `object` that decodes into the field `name`: a key equal to `name`, or one equal
// without regard to case (ASCII case plus the few non-ASCII letters that fold onto ASCII, such as
// the Kelvin sign). When several keys match, the last one in the body wins, as in a decoder that
// assigns each key in turn. `null` counts as absent (it leaves a field unchanged), so does a
// `object` that is not an object. Returns nullptr when absent.
const OrderedJson* findField(const OrderedJson& object, std::string_view name);

// Whether a body key decodes into the field `name` by the rule above.
bool fieldNameMatches(std::string_view key, std::string_view name);

// Typed field reads. The error is a decode error meant for a 400 answer: wrong JSON type, a
// number with a fraction or exponent or out of range for an integer, a non-finite double.
// The plain forms give the zero value for an absent field; the optional forms give nullopt.
Result<std::string> getString(const OrderedJson& object, std::string_view name);
Result<bool> getBool(const OrderedJson& object, std::string_view name);
Result<double> getDouble(const OrderedJson& object, std::string_view name);
Result<int64_t> getInt64(const OrderedJson& object, std::string_view name);

Result<std::optional<std::string>> getOptionalString(const OrderedJson& object,
                                                     std::string_view name);
Result<std::optional<bool>> getOptionalBool(const OrderedJson& object, std::string_view name);
Result<std::optional<double>> getOptionalDouble(const OrderedJson& object, std::string_view name);
Result<std::optional<int64_t>> getOptionalInt64(const OrderedJson& object, std::string_view name);

// A nested array or object field: nullptr when absent or null, an error for another JSON type.
Result<const OrderedJson*> getArray(const OrderedJson& object, std::string_view name);
Result<const OrderedJson*> getObject(const OrderedJson& object, std::string_view name);

// The same conversions for a value already in hand (an array element, say); `field` names it in
// the error text.
Result<std::string> asString(const OrderedJson& value, std::string_view field);
Result<bool> asBool(const OrderedJson& value, std::string_view field);
Result<double> asDouble(const OrderedJson& value, std::string_view field);
Result<int64_t> asInt64(const OrderedJson& value, std::string_view field);

// Reads field `name` of `object` through one of the typed reads above into `out`, so that a
// request record can be filled field by field; on an error `out` is left as it was.
template <typename T, typename Read>
Status readInto(const OrderedJson& object, std::string_view name, T& out, Read read) {
  auto r = read(object, name);
  if (!r) return std::move(r).error();
  out = std::move(*r);
  return {};
}

}  // namespace zentrik::platform
