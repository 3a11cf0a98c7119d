/*
 * Turns JSON documents into text and text into documents, and reads typed fields out of parsed
 * objects. On the way out, JsonWriter and marshalJson share the same string and number writers, so
 * streamed and whole-document output look alike. On the way in, parseJson repairs the bytes, lets
 * the nlohmann parser read them and rewords its errors. The field getters all look a name up with
 * findField, treat a missing or null field as absent, and report a value of the wrong kind as an
 * error that names the field.
 */
#include "platform/json.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <sstream>

#include "platform/numbers.h"
#include "platform/text/utf8.h"

namespace zentrik::platform {
namespace {

using text::decodeUtf8;

constexpr char kHex[] = "0123456789abcdef";

// Keeps the output valid UTF-8 whatever the input holds: each byte that starts no valid sequence
// is written as an escaped U+FFFD, and the scan resumes at the next byte.
void writeString(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    const size_t n = decodeUtf8(s.substr(i), cp);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
    } else if (cp == 0x2028 || cp == 0x2029) {
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
      i += n;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  out += '"';
}

void writeDouble(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[400];
  const double a = std::fabs(v);
  // Without a precision, to_chars gives the shortest digits that read back as the same double.
  // 0.000001 and 1e20 are written out in full, 1e21 becomes "1e+21". Zero is kept out of the
  // scientific form, where it would read "0e+00".
  const bool scientific = a != 0 && (a < 1e-6 || a >= 1e21);
  auto res = std::to_chars(buf, buf + sizeof buf, v,
                           scientific ? std::chars_format::scientific : std::chars_format::fixed);
  std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
  if (scientific) {
    // "1e-07" is written "1e-7"; a positive exponent keeps its two digits ("1e+21").
    const size_t n = text.size();
    if (n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
      out.append(text.substr(0, n - 2));
      out += text[n - 1];
      return;
    }
  }
  out.append(text);
}

// Recurses once per nesting level and writes object members in the order the container iterates
// them. Signed and unsigned integers have separate cases so that values above the int64 maximum
// keep their digits.
template <typename J>
void writeValue(std::string& out, const J& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
    case nlohmann::json::value_t::binary:
      out += "null";
      return;
    case nlohmann::json::value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      return;
    case nlohmann::json::value_t::number_integer:
      out += std::to_string(v.template get<int64_t>());
      return;
    case nlohmann::json::value_t::number_unsigned:
      out += std::to_string(v.template get<uint64_t>());
      return;
    case nlohmann::json::value_t::number_float:
      writeDouble(out, v.template get<double>());
      return;
    case nlohmann::json::value_t::string:
      writeString(out, v.template get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        writeValue(out, e);
      }
      out += ']';
      return;
    }
    case nlohmann::json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        writeString(out, it.key());
        out += ':';
        writeValue(out, it.value());
      }
      out += '}';
      return;
    }
  }
  out += "null";
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of a "\uXXXX" escape at s[i], or -1.
int32_t unicodeEscape(std::string_view s, size_t i) {
  // The length test comes first, so callers may pass an index at or past the end, as the
  // look-ahead for a second surrogate does.
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int32_t v = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    const int d = hexDigit(s[k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// Brings a body into the form the parser accepts without changing what a lenient decoder would
// read: each byte that starts no valid UTF-8 sequence becomes U+FFFD, and so does a "\uXXXX"
// surrogate escape that is not half of a proper pair (the parser would refuse the whole body).
std::string prepareForParser(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Tracks whether the scan is inside a string literal, because a backslash has a meaning only
  // there.
  bool in_string = false;
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (in_string && c == '\\') {
      const int32_t u = unicodeEscape(s, i);
      if (u >= 0xD800 && u <= 0xDBFF) {
        const int32_t low = unicodeEscape(s, i + 6);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          out.append(s.substr(i, 12));
          i += 12;
        } else {
          out += "\\ufffd";
          i += 6;
        }
        continue;
      }
      if (u >= 0xDC00 && u <= 0xDFFF) {
        out += "\\ufffd";
        i += 6;
        continue;
      }
      // Any other escape: copy the backslash and the character it escapes together.
      out += c;
      if (i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0x80) out += s[++i];
      ++i;
      continue;
    }
    if (c == '"') in_string = !in_string;
    char32_t cp = 0;
    const size_t n = decodeUtf8(s.substr(i), cp);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

const char* kindName(const OrderedJson& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::string:
      return "string";
    case nlohmann::json::value_t::boolean:
      return "bool";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return "number";
    case nlohmann::json::value_t::array:
      return "array";
    case nlohmann::json::value_t::object:
      return "object";
    default:
      return "null";
  }
}

Error typeError(const OrderedJson& v, std::string_view field, std::string_view type) {
  // The number is rendered again by marshalJson rather than quoted from the input, so 1.50 appears
  // as 1.5.
  if (v.is_number()) {
    return errorf("json: cannot unmarshal number {} into field \"{}\" of type {}", marshalJson(v),
                  field, type);
  }
  return errorf("json: cannot unmarshal {} into field \"{}\" of type {}", kindName(v), field, type);
}

// Upper-cases one code point for key matching: ASCII letters, and the non-ASCII letters whose
// case folding lands on an ASCII letter (Kelvin sign, long s, dotted and dotless I). Other
// non-ASCII text is compared as it stands, which is enough for ASCII field names.
char32_t foldForKey(char32_t cp) {
  if (cp >= 'a' && cp <= 'z') return cp - ('a' - 'A');
  switch (cp) {
    case 0x212A:
      return 'K';
    case 0x017F:
      return 'S';
    case 0x0130:
    case 0x0131:
      return 'I';
    default:
      return cp;
  }
}

// Walks both texts by code point with separate indexes, since equal letters can differ in length:
// the Kelvin sign takes three bytes and matches the one-byte "k". A byte that does not decode
// counts as U+FFFD.
bool keyMatchesFolded(std::string_view key, std::string_view name) {
  size_t i = 0;
  size_t j = 0;
  while (i < key.size() && j < name.size()) {
    char32_t a = 0;
    char32_t b = 0;
    size_t na = decodeUtf8(key.substr(i), a);
    size_t nb = decodeUtf8(name.substr(j), b);
    if (na == 0) {
      a = 0xFFFD;
      na = 1;
    }
    if (nb == 0) {
      b = 0xFFFD;
      nb = 1;
    }
    if (foldForKey(a) != foldForKey(b)) return false;
    i += na;
    j += nb;
  }
  // Both must be used up, or "id" would match "ids".
  return i == key.size() && j == name.size();
}

}  // namespace

// Writes the comma due before the next item. first_ is a stack with one character per open
// container: '1' until its first item, then '0'. A value right after its key needs no comma, which
// after_key_ signals. For {"a":1,"b":2} the key "a" turns '1' into '0', the value 1 clears the
// flag, and the key "b" finds '0' and writes the comma.
void JsonWriter::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (first_.empty()) return;
  if (first_.back() == '1') {
    first_.back() = '0';
  } else {
    out_ += ',';
  }
}

void JsonWriter::beginObject() {
  // Runs before the push, so that the comma is decided by the enclosing container and not by the
  // new one.
  separate();
  out_ += '{';
  first_ += '1';
}

void JsonWriter::endObject() {
  out_ += '}';
  // Needs a matching begin call, because popping an empty string is undefined.
  first_.pop_back();
}

void JsonWriter::beginArray() {
  separate();
  out_ += '[';
  first_ += '1';
}

void JsonWriter::endArray() {
  out_ += ']';
  first_.pop_back();
}

void JsonWriter::key(std::string_view name) {
  separate();
  writeString(out_, name);
  out_ += ':';
  after_key_ = true;
}

void JsonWriter::value(std::string_view text) {
  separate();
  writeString(out_, text);
}

void JsonWriter::value(double number) {
  separate();
  writeDouble(out_, number);
}

void JsonWriter::value(int64_t number) {
  separate();
  out_ += std::to_string(number);
}

void JsonWriter::value(bool flag) {
  separate();
  out_ += flag ? "true" : "false";
}

void JsonWriter::null() {
  separate();
  out_ += "null";
}

// Splices a ready-made subtree in as one value, with the same separator handling as a scalar.
void JsonWriter::document(const OrderedJson& part) {
  separate();
  writeValue(out_, part);
}

std::optional<std::string> truncatedNumberText(const OrderedJson& v) {
  // Tested first because is_number_integer() is also true for unsigned values, and reading a large
  // one as int64_t would change it.
  if (v.is_number_unsigned()) return std::to_string(v.get<uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    if (std::optional<int64_t> i = truncateToInt64(d)) return std::to_string(*i);
    // Reached when truncateToInt64 gives no value; the digits are then written in full, so 1e20
    // becomes "100000000000000000000".
    return fmt::format("{:.0f}", std::trunc(d));
  }
  return std::nullopt;
}

// Finds where the next value goes: the root when nothing is open, a fresh null element at the end
// of an array, or the member named by key_. A repeated key yields the existing member, so the
// later value replaces the earlier one. Adding an array element may move its siblings, so use the
// reference before asking for another slot.
OrderedJson& JsonBuilder::slot() {
  if (open_.empty()) return root_;
  OrderedJson& container = *open_.back();
  if (container.is_array()) {
    container.push_back(nullptr);
    return container.back();
  }
  return container[key_];
}

std::string marshalJson(const OrderedJson& value) {
  std::string out;
  writeValue(out, value);
  return out;
}

std::string marshalJson(const Json& value) {
  std::string out;
  writeValue(out, value);
  return out;
}

std::string writeJson(const OrderedJson& value) { return marshalJson(value) + "\n"; }

std::string writeJson(const Json& value) { return marshalJson(value) + "\n"; }

Result<OrderedJson> parseJson(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && isJsonSpace(text[start])) ++start;
  if (start == text.size()) return errorf("EOF");
  // The stream operator reads one value and does not require the input to end there, so "{} x"
  // yields the empty object.
  std::istringstream in(prepareForParser(text.substr(start)));
  OrderedJson value;
  try {
    in >> value;
  } catch (const nlohmann::json::exception& e) {
    std::string_view what = e.what();
    // Input cut off midway, such as {"a": with nothing after it, is told apart from blank input,
    // which gave "EOF" above.
    if (what.find("unexpected end of input") != std::string_view::npos) {
      return errorf("unexpected EOF");
    }
    // Drop the library's "[json.exception.parse_error.101] " tag from the reader's text.
    if (!what.empty() && what.front() == '[') {
      size_t close = what.find("] ");
      if (close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    return errorf("invalid JSON: {}", what);
  } catch (const std::exception& e) {
    return errorf("invalid JSON: {}", e.what());
  }
  return value;
}

Result<OrderedJson> parseJsonObject(std::string_view text) {
  Result<OrderedJson> value = parseJson(text);
  if (!value) return value;
  // A bare null counts as an object without fields, so the getters then find each field absent.
  if (value->is_null()) return OrderedJson::object();
  if (!value->is_object()) {
    return errorf("json: cannot unmarshal {} into object", kindName(*value));
  }
  return value;
}

// The last non-null match wins, with no preference for exact case: {"name":"y","Name":"x"} gives
// "x" for "name", while {"name":"y","Name":null} gives "y". The pointer refers into object and is
// good only while that lives unchanged.
const OrderedJson* findField(const OrderedJson& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const OrderedJson* found = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it.value().is_null()) continue;
    if (fieldNameMatches(it.key(), name)) found = &it.value();
  }
  return found;
}

bool fieldNameMatches(std::string_view key, std::string_view name) {
  // The plain comparison spares the usual exact match the decoding.
  return key == name || keyMatchesFolded(key, name);
}

Result<std::string> asString(const OrderedJson& value, std::string_view field) {
  if (!value.is_string()) return typeError(value, field, "string");
  return value.get<std::string>();
}

Result<bool> asBool(const OrderedJson& value, std::string_view field) {
  if (!value.is_boolean()) return typeError(value, field, "bool");
  return value.get<bool>();
}

Result<double> asDouble(const OrderedJson& value, std::string_view field) {
  // Integers are accepted too, so 5 reads as 5.0; beyond 2^53 they may be rounded.
  if (!value.is_number()) return typeError(value, field, "float64");
  const double d = value.get<double>();
  if (!std::isfinite(d)) return typeError(value, field, "float64");
  return d;
}

Result<int64_t> asInt64(const OrderedJson& value, std::string_view field) {
  // The parser stores 5 as unsigned and -5 as signed, so both kinds need a branch. An unsigned
  // value is range-checked before the cast: 9223372036854775807 passes and 9223372036854775808 is
  // a type error.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
  if (value.is_number_unsigned()) {
    const uint64_t u = value.get<uint64_t>();
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return static_cast<int64_t>(u);
    }
  }
  // A fraction or an exponent never decodes into an integer, even when whole ("1.0", "1e3").
  return typeError(value, field, "int64");
}

namespace {

// Keeps three outcomes apart: an empty optional for an absent or null field, a value, or the
// converter's error.
template <typename T, typename Conv>
Result<std::optional<T>> getOptional(const OrderedJson& object, std::string_view name, Conv conv) {
  const OrderedJson* v = findField(object, name);
  if (v == nullptr) return std::optional<T>();
  Result<T> r = conv(*v, name);
  if (!r) return std::move(r).error();
  return std::optional<T>(std::move(*r));
}

// Absence yields T{}, so the caller cannot tell a missing field from an explicit "", false or 0;
// the optional getters can.
template <typename T, typename Conv>
Result<T> getPlain(const OrderedJson& object, std::string_view name, Conv conv) {
  const OrderedJson* v = findField(object, name);
  if (v == nullptr) return T{};
  return conv(*v, name);
}

}  // namespace

Result<std::string> getString(const OrderedJson& object, std::string_view name) {
  return getPlain<std::string>(object, name, asString);
}
Result<bool> getBool(const OrderedJson& object, std::string_view name) {
  return getPlain<bool>(object, name, asBool);
}
Result<double> getDouble(const OrderedJson& object, std::string_view name) {
  return getPlain<double>(object, name, asDouble);
}
Result<int64_t> getInt64(const OrderedJson& object, std::string_view name) {
  return getPlain<int64_t>(object, name, asInt64);
}

Result<std::optional<std::string>> getOptionalString(const OrderedJson& object,
                                                     std::string_view name) {
  return getOptional<std::string>(object, name, asString);
}
Result<std::optional<bool>> getOptionalBool(const OrderedJson& object, std::string_view name) {
  return getOptional<bool>(object, name, asBool);
}
Result<std::optional<double>> getOptionalDouble(const OrderedJson& object, std::string_view name) {
  return getOptional<double>(object, name, asDouble);
}
Result<std::optional<int64_t>> getOptionalInt64(const OrderedJson& object, std::string_view name) {
  return getOptional<int64_t>(object, name, asInt64);
}

// Success may still carry a null pointer, meaning the field is absent, so callers check the result
// first and then the pointer. The pointer refers into object and is not a copy.
Result<const OrderedJson*> getArray(const OrderedJson& object, std::string_view name) {
  const OrderedJson* v = findField(object, name);
  if (v == nullptr) return static_cast<const OrderedJson*>(nullptr);
  if (!v->is_array()) return typeError(*v, name, "array");
  return v;
}

Result<const OrderedJson*> getObject(const OrderedJson& object, std::string_view name) {
  const OrderedJson* v = findField(object, name);
  if (v == nullptr) return static_cast<const OrderedJson*>(nullptr);
  if (!v->is_object()) return typeError(*v, name, "object");
  return v;
}

}  // namespace zentrik::platform
