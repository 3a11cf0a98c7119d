#pragma once

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The members of an object for a writer `Out` that has key() and value().
template <typename Out>
class JsonMembers {
 public:
  // A member of the open object: its key, then its value.
  template <typename T>
  void member(std::string_view name, const T& v) {
    Out& out = static_cast<Out&>(*this);
    out.key(name);
    out.value(v);
  }
  // The member only when `v` holds a value; an absent one is left out.
  template <typename T>
  void memberIfPresent(std::string_view name, const std::optional<T>& v) {
    if (v) member(name, *v);
  }
};

// Writes one JSON text piece by piece onto the end of `out` with the rules of marshalJson, so
// that a long list answer goes from its rows straight into the body without a document of the
// whole answer: the bytes are those marshalJson gives the same document. Commas come by
// themselves; the caller opens and closes what it begins, in order.
class JsonWriter : public JsonMembers<JsonWriter> {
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

 private:
  void separate();

  std::string& out_;
  std::string first_;  // per open container: 1 while nothing is written in it yet
  bool after_key_ = false;
};

// Builds a document with the calls of a JsonWriter, so that a record's one writer, a template
// over its output, gives the record as a document as well as straight into a body.
class JsonBuilder : public JsonMembers<JsonBuilder> {
 public:
  void beginObject() { open(OrderedJson::object()); }
  void endObject() { open_.pop_back(); }
  void beginArray() { open(OrderedJson::array()); }
  void endArray() { open_.pop_back(); }
  void key(std::string_view name) { key_ = name; }

  void value(std::string_view text) { put(std::string(text)); }
  void value(const char* text) { put(std::string(text)); }
  void value(const std::string& text) { put(text); }
  void value(double number) { put(number); }
  void value(int64_t number) { put(number); }
  void value(bool flag) { put(flag); }
  void null() { put(nullptr); }
  void document(const OrderedJson& part) { put(part); }

  // The document built so far; everything begun should be closed by now.
  OrderedJson take() { return std::move(root_); }

 private:
  // Where the next value goes: the root, the next element of the open array, or the member of
  // the open object under the last key.
  OrderedJson& slot();
  void put(OrderedJson v) { slot() = std::move(v); }
  void open(OrderedJson container) {
    OrderedJson& at = slot();
    at = std::move(container);
    open_.push_back(&at);
  }

  OrderedJson root_;
  std::vector<OrderedJson*> open_;  // the open containers, outermost first
  std::string key_;
};

// The document that `write(builder)` builds.
template <typename Write>
OrderedJson buildJson(Write write) {
  JsonBuilder out;
  write(out);
  return out.take();
}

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

// A JSON number cut toward zero, as decimal integer text (beyond the int64 range, the digits of
// the cut double); nullopt for any other value, a non-finite one included.
std::optional<std::string> truncatedNumberText(const OrderedJson& v);

// Reads field `name` of `object` through one of the typed reads above into `out`, so that a
// request record can be filled field by field; on an error `out` is left as it was.
template <typename T, typename Read>
Status readInto(const OrderedJson& object, std::string_view name, T& out, Read read) {
  auto r = read(object, name);
  if (!r) return std::move(r).error();
  out = std::move(*r);
  return {};
}

// The first failure among the field reads of a record, or success. Written as a braced list the
// reads all run, in order, before the first failure is taken.
inline Status firstFailure(std::initializer_list<Status> reads) {
  for (const Status& s : reads) {
    if (!s) return s;
  }
  return {};
}

// A record read from a request body: the body must be an object (parseJsonObject), and
// `fill(object, record)` reads its fields; its failure is the record's error.
template <typename Record, typename Fill>
Result<Record> parseRecord(std::string_view body, Fill fill) {
  Result<OrderedJson> parsed = parseJsonObject(body);
  if (!parsed) return std::move(parsed).error();
  Record out;
  if (Status s = fill(*parsed, out); !s) return std::move(s).error();
  return out;
}

// Reads the array field `name` of `object` element by element through
// `read_element(element, item)` into `out`; a null element keeps its zero value. An absent or
// null field leaves `out` as it was, so does an error.
template <typename T, typename ReadElement>
Status readArrayInto(const OrderedJson& object, std::string_view name,
                     std::optional<std::vector<T>>& out, ReadElement read_element) {
  Result<const OrderedJson*> array = getArray(object, name);
  if (!array) return std::move(array).error();
  if (*array == nullptr) return {};
  std::vector<T> list;
  for (const OrderedJson& element : **array) {
    T item{};
    if (!element.is_null()) {
      if (Status s = read_element(element, item); !s) return s;
    }
    list.push_back(std::move(item));
  }
  out = std::move(list);
  return {};
}

template <typename T, typename ReadElement>
Status readArrayInto(const OrderedJson& object, std::string_view name, std::vector<T>& out,
                     ReadElement read_element) {
  std::optional<std::vector<T>> list;
  if (Status s = readArrayInto(object, name, list, read_element); !s) return s;
  if (list) out = std::move(*list);
  return {};
}

}  // namespace zentrik::platform
