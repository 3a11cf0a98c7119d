/*
 * Checks the JSON layer in both directions: exact bytes when writing, values and error texts when
 * reading. Output is produced by marshalling a document, by the streaming JsonWriter, or by
 * buildJson, whose document is marshalled in turn; two tests compare these ways so that they agree
 * byte for byte. Input first goes through parseJson or parseJsonObject, and typed getters then
 * pick fields out of the result. Getters report a wrong type as an error but treat an absent or
 * null field as a normal outcome.
 */
#include "platform/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace zentrik::platform {
namespace {

TEST(JsonWriteTest, EscapesHtmlSeparatorsControlsAndInvalidUtf8) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Expected texts in raw strings hold their backslashes as real output bytes, while escapes in
  // the inputs are already turned into characters by C++. The input with a NUL passes its length,
  // 3, because it would otherwise end before that byte.
  const std::vector<Case> cases = {
      {"<b>&amp;</b>", R"("\u003cb\u003e\u0026amp;\u003c/b\u003e")"},
      {"line\u2028para\u2029", R"("line\u2028para\u2029")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x01\x1f\0", 3), R"("\u0001\u001f\u0000")"},
      {"del\x7f", "\"del\x7f\""},
      {"ü€😀 утф", "\"ü€😀 утф\""},
      {"bad\xff", R"("bad\ufffd")"},
      {"cut\xe2\x82", R"("cut\ufffd\ufffd")"},              // each byte of a truncated sequence
      {"over\xc0\xaf", R"("over\ufffd\ufffd")"},            // overlong "/"
      {"surr\xed\xa0\x80", R"("surr\ufffd\ufffd\ufffd")"},  // encoded surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(marshalJson(OrderedJson(c.in)), c.out) << c.in;
}

TEST(JsonWriteTest, NumberForms) {
  struct Case {
    // A document keeps the kind of number it was given. The largest int64_t has to travel as an
    // integer, because as a double it would round to 9223372036854775808.
    OrderedJson in;
    std::string out;
  };
  // Doubles are written with the fewest digits that read back to the same value, which for 0.1 +
  // 0.2 takes 17. Plain notation reaches from 0.000001 up to below 1e21; outside that range the
  // exponent form is used, as 1e-7 and 1e+21 show. Whole values lose their fraction part, and JSON
  // has no form for NaN or infinity, so they become null.
  const std::vector<Case> cases = {
      {5.0, "5"},
      {-3.0, "-3"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123.456, "123.456"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {1.25e-10, "1.25e-10"},
      {-0.0, "-0"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::numeric_limits<int64_t>::max(), "9223372036854775807"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<uint64_t>::max(), "18446744073709551615"},
  };
  for (const Case& c : cases) EXPECT_EQ(marshalJson(c.in), c.out);
}

TEST(JsonWriteTest, RecordsKeepFieldOrderAdHocObjectsSortKeysAndAnswersEndInNewline) {
  OrderedJson record = {{"zeta", 1}, {"alpha", true}, {"mid", nullptr}};
  EXPECT_EQ(writeJson(record), "{\"zeta\":1,\"alpha\":true,\"mid\":null}\n");
  // This type sorts its keys by byte value, and capitals come before small letters in ASCII, so
  // "Zed" moves to the front although it was given last.
  Json ad_hoc = {{"success", true}, {"message", "ok"}, {"Zed", "<"}};
  EXPECT_EQ(writeJson(ad_hoc), "{\"Zed\":\"\\u003c\",\"message\":\"ok\",\"success\":true}\n");
  EXPECT_EQ(writeJson(OrderedJson::array({1, "x", OrderedJson::object()})), "[1,\"x\",{}]\n");
  // Keys are escaped like values.
  EXPECT_EQ(marshalJson(OrderedJson{{"a<b", 1}}), "{\"a\\u003cb\":1}");
}

TEST(JsonWriteTest, TheStreamingWriterGivesTheBytesOfTheDocument) {
  // The same answer built as a document and written piece by piece.
  OrderedJson doc = OrderedJson::array();
  // The scores cover the number forms where two writers could drift apart: a long fraction, both
  // exponent forms, NaN, which becomes null, and negative zero.
  const std::vector<double> scores = {5, -1.5, 0.1 + 0.2, 1e-7, 1e21, std::nan(""), -0.0};
  for (size_t i = 0; i < scores.size(); ++i) {
    OrderedJson node = OrderedJson::object();
    node["project_name"] = i % 2 ? "<b>&\u2028\"x\"" : "Sport \xff";
    node["score"] = scores[i];
    // With seven scores the index runs from -3 to 3, so negative, zero and positive integers are
    // all written.
    node["index"] = static_cast<int64_t>(i) - 3;
    OrderedJson entry = OrderedJson::object();
    entry["id"] = static_cast<int64_t>(i);
    // The node goes in twice so that the separator between siblings is exercised as well.
    entry["nodes"] = OrderedJson::array({node, node});
    entry["empty"] = OrderedJson::array();
    entry["is_draft"] = i % 3 == 0;
    entry["missing"] = nullptr;
    entry["part"] = OrderedJson::parse(R"({"b":[1,{"c":"d"}],"a":2})");
    doc.push_back(entry);
  }

  std::string out;
  JsonWriter w(out);
  w.beginArray();
  // The keys have to be written in the order in which the document was filled, since that order is
  // kept and the comparison is by bytes. After key() comes exactly one value, which may be a whole
  // array or object.
  for (const OrderedJson& entry : doc) {
    w.beginObject();
    w.key("id");
    w.value(entry["id"].get<int64_t>());
    w.key("nodes");
    w.beginArray();
    for (const OrderedJson& node : entry["nodes"]) {
      w.beginObject();
      w.key("project_name");
      w.value(node["project_name"].get_ref<const std::string&>());
      w.key("score");
      w.value(node["score"].get<double>());
      w.key("index");
      w.value(node["index"].get<int64_t>());
      w.endObject();
    }
    w.endArray();
    w.key("empty");
    w.beginArray();
    w.endArray();
    w.key("is_draft");
    w.value(entry["is_draft"].get<bool>());
    w.key("missing");
    w.null();
    w.key("part");
    // A finished document can stand where a single value is expected, so parsed parts and streamed
    // parts mix in one output.
    w.document(entry["part"]);
    w.endObject();
  }
  w.endArray();
  EXPECT_EQ(out, marshalJson(doc));

  std::string empty;
  JsonWriter e(empty);
  e.beginObject();
  e.endObject();
  EXPECT_EQ(empty, "{}");
}

TEST(JsonWriteTest, TheBuilderMakesTheDocumentTheWriterWrites) {
  // Many siblings around open containers, so that the containers they sit in grow while open.
  auto write = [](auto& w) {
    w.beginArray();
    for (int64_t i = 0; i < 40; ++i) {
      w.beginObject();
      w.member("id", i);
      w.key("nodes");
      w.beginArray();
      for (int64_t j = 0; j < 20; ++j) {
        w.beginObject();
        w.member("name", std::string(j % 2 ? "<b>\u2028" : "Sport \xff"));
        // Products such as 3 * 0.1 are not exact, so this also compares long fractions like
        // 0.30000000000000004.
        w.member("score", j * 0.1);
        // An empty optional must leave out the key as well as the value, and must do so in both
        // the writer and the builder.
        w.memberIfPresent("skipped", std::optional<bool>());
        w.key("tags");
        w.beginArray();
        w.value("a");
        w.value(j % 3 == 0);
        w.endArray();
        w.endObject();
      }
      w.endArray();
      w.key("empty");
      w.beginObject();
      w.endObject();
      w.key("missing");
      w.null();
      w.key("part");
      w.document(OrderedJson::parse(R"({"b":[1,{"c":"d"}],"a":2})"));
      w.endObject();
    }
    w.endArray();
  };
  std::string written;
  JsonWriter writer(written);
  write(writer);
  // The generic lambda sends the same calls to a JsonWriter and a JsonBuilder. Equal bytes
  // therefore mean that the built document has the same values and the same member order as the
  // streamed text.
  EXPECT_EQ(marshalJson(buildJson(write)), written);
  EXPECT_EQ(marshalJson(buildJson([](JsonBuilder& b) { b.value(int64_t{7}); })), "7");
}

TEST(JsonParseTest, ReadsFirstValueAndReportsDecoderErrors) {
  EXPECT_EQ(parseJson("").error().message, "EOF");
  EXPECT_EQ(parseJson(" \n\t").error().message, "EOF");
  // Input that breaks off inside a value is told apart from input that holds no value at all,
  // which reports plain "EOF" above.
  EXPECT_EQ(parseJson("{\"a\":").error().message, "unexpected EOF");
  EXPECT_FALSE(parseJson("{a:1}"));
  // The number is well formed but exceeds the largest double, about 1.8e308; it is refused instead
  // of becoming infinity.
  EXPECT_FALSE(parseJson("1e400"));
  // A streaming decoder stops after the first value.
  Result<OrderedJson> first = parseJson("{\"a\":1} trailing junk");
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["a"], 1);
  // Invalid UTF-8 in a string reads as U+FFFD instead of failing.
  Result<OrderedJson> s = parseJson("\"a\xff\"");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->get<std::string>(), "a\xEF\xBF\xBD");
  // So does an escaped lone surrogate; a proper pair and escaped backslashes stay as they are.
  struct Case {
    std::string body;
    std::string text;
  };
  const std::vector<Case> cases = {
      {R"("\ud83d\ude00")", "😀"},
      {R"("x\ud83dy")", "x\uFFFDy"},
      {R"("\ude00\ud83d")", "\uFFFD\uFFFD"},
      {R"("\ud83d\u0041")", "\uFFFDA"},
      {R"("\\ud83d")", "\\ud83d"},
      {R"("\"\ud83d")", "\"\uFFFD"},
  };
  for (const Case& c : cases) {
    Result<OrderedJson> v = parseJson(c.body);
    ASSERT_TRUE(v) << c.body << ": " << v.error().message;
    EXPECT_EQ(v->get<std::string>(), c.text) << c.body;
  }
  // Outside strings nothing is rewritten.
  EXPECT_FALSE(parseJson(R"(\ud83d)"));
}

TEST(JsonParseTest, ObjectBodies) {
  // A null body counts as an empty object, so later field reads find everything absent instead of
  // failing.
  Result<OrderedJson> null_body = parseJsonObject("null");
  ASSERT_TRUE(null_body);
  EXPECT_TRUE(null_body->is_object());
  EXPECT_TRUE(null_body->empty());
  EXPECT_EQ(parseJsonObject("[1]").error().message, "json: cannot unmarshal array into object");
  EXPECT_EQ(parseJsonObject("\"x\"").error().message, "json: cannot unmarshal string into object");
  Result<OrderedJson> obj = parseJsonObject(R"({"b":1,"a":2})");
  ASSERT_TRUE(obj);
  EXPECT_EQ(obj->begin().key(), "b");  // document order is kept
}

TEST(JsonFieldTest, ExactThenCaseInsensitiveLastWinsNullAbsent) {
  struct Case {
    std::string body;
    std::optional<int64_t> want;
  };
  const std::vector<Case> cases = {
      {R"({"user_id":1})", 1},
      {R"({"USER_ID":2})", 2},
      {R"({"User_Id":3,"other":9})", 3},
      {R"({"user_id":1,"USER_ID":2})", 2},     // each matching key is assigned in turn
      {R"({"user_id":1,"USER_ID":null})", 1},  // null leaves the field as it was
      {R"({"user_id":null})", std::nullopt},
      {R"({"userid":1,"user-id":2})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const Case& c : cases) {
    Result<OrderedJson> body = parseJsonObject(c.body);
    ASSERT_TRUE(body) << c.body;
    // There are two layers here: the result tells whether decoding worked, and the optional inside
    // it tells whether a value other than null was found. Only letter case is ignored, so "userid"
    // and "user-id" do not match "user_id".
    Result<std::optional<int64_t>> got = getOptionalInt64(*body, "user_id");
    ASSERT_TRUE(got) << c.body;
    EXPECT_EQ(*got, c.want) << c.body;
  }
  // Non-ASCII letters whose case folds onto ASCII match too (Kelvin sign, long s).
  EXPECT_TRUE(fieldNameMatches("\u212Aind", "kind"));
  EXPECT_TRUE(fieldNameMatches("\u017Fize", "size"));
  EXPECT_FALSE(fieldNameMatches("sizé", "size"));
  // Searching something that is not an object finds nothing and does not fail.
  EXPECT_EQ(findField(OrderedJson::array(), "x"), nullptr);
}

TEST(JsonFieldTest, TypedReadsTellWrongTypeFromAbsent) {
  Result<OrderedJson> body =
      parseJsonObject(R"({"s":"text","b":true,"d":1.5,"i":7,"n":null,"arr":[1],"obj":{"k":1}})");
  ASSERT_TRUE(body);
  const OrderedJson& o = *body;

  // The star unwraps the result. The plain getters turn a missing field into the type's default,
  // such as false or 0, so a caller cannot tell that from a field really holding this value.
  EXPECT_EQ(*getString(o, "s"), "text");
  EXPECT_EQ(*getString(o, "missing"), "");
  EXPECT_EQ(*getString(o, "n"), "");
  EXPECT_TRUE(*getBool(o, "b"));
  EXPECT_FALSE(*getBool(o, "missing"));
  EXPECT_EQ(*getDouble(o, "d"), 1.5);
  EXPECT_EQ(*getDouble(o, "i"), 7.0);  // an integer reads into a double field
  EXPECT_EQ(*getInt64(o, "i"), 7);
  EXPECT_EQ(*getInt64(o, "missing"), 0);
  // The optional getters keep that difference: missing and null both come back as a success
  // without a value.
  EXPECT_EQ(getOptionalString(o, "missing")->has_value(), false);
  EXPECT_EQ(getOptionalBool(o, "n")->has_value(), false);
  EXPECT_EQ(**getOptionalDouble(o, "d"), 1.5);
  EXPECT_EQ((*getArray(o, "arr"))->size(), 1u);
  // A missing array is a success holding a null pointer, so callers have to test the pointer as
  // well as the result before using it.
  EXPECT_EQ(*getArray(o, "missing"), nullptr);
  EXPECT_EQ((**getObject(o, "obj"))["k"], 1);

  EXPECT_EQ(getInt64(o, "s").error().message,
            "json: cannot unmarshal string into field \"s\" of type int64");
  // For a number the message includes the number itself, while for a string it names just the
  // kind.
  EXPECT_EQ(getString(o, "i").error().message,
            "json: cannot unmarshal number 7 into field \"i\" of type string");
  EXPECT_FALSE(getBool(o, "i"));
  EXPECT_FALSE(getDouble(o, "s"));
  EXPECT_FALSE(getOptionalString(o, "b"));
  EXPECT_FALSE(getArray(o, "obj"));
  EXPECT_FALSE(getObject(o, "arr"));
}

TEST(JsonFieldTest, IntegerFieldsRefuseFractionsExponentsAndOutOfRange) {
  struct Case {
    std::string number;
    std::optional<int64_t> want;  // nullopt: decode error
  };
  // The first two rows are the ends of the int64_t range and the next two lie one step beyond
  // them. 1.0 and 1e3 are whole numbers in value but are refused for the way they are written.
  const std::vector<Case> cases = {
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"-0", 0},
      {"1.0", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const Case& c : cases) {
    // The number is pasted in as text so that it reaches the parser exactly as spelled. Parsing
    // has to succeed for each row; the refusal comes only when the field is read as an integer.
    Result<OrderedJson> body = parseJsonObject("{\"v\":" + c.number + "}");
    ASSERT_TRUE(body) << c.number;
    Result<int64_t> got = getInt64(*body, "v");
    if (c.want) {
      ASSERT_TRUE(got) << c.number;
      EXPECT_EQ(*got, *c.want);
    } else {
      EXPECT_FALSE(got) << c.number;
    }
  }
  // The same kind of spelling is accepted when a double is asked for, so the limits belong to the
  // requested type and not to the document.
  Result<OrderedJson> big = parseJsonObject(R"({"v":1e300})");
  ASSERT_TRUE(big);
  EXPECT_EQ(*getDouble(*big, "v"), 1e300);
}

}  // namespace
}  // namespace zentrik::platform
