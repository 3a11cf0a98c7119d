/*
 * Tests the functions that turn JSON request bodies into records, without a server or a database.
 * The first test checks the values read, including missing, null and repeated ones. The second
 * runs a table of bad bodies and compares the complete error text, which the routes pass on to
 * clients. Small wrappers give the readers a common signature so that they fit into that table.
 */
#include "vocabulary/request_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace zentrik::vocabulary {
namespace {

TEST(VocabularyRequestReaderTest, ReadsFieldsByExactOrFoldedNameAndIgnoresOthers) {
  // The adjacent literals join into one JSON text. Upper-case and mixed-case keys fill the same
  // fields as lower-case ones, and the unknown key "x" is skipped without an error.
  auto words = readWordsRequest(
      R"({"WORDS":[{"Name":"a","translation":"b","DESCRIPTION":"c","dictionary_id":5,"x":1},)"
      R"(null,{"name":"d"}]})");
  ASSERT_TRUE(words) << words.error().message;
  ASSERT_EQ(words->words.size(), 3u);
  EXPECT_EQ(words->words[0].name, "a");
  EXPECT_EQ(words->words[0].translation, "b");
  EXPECT_EQ(words->words[0].description, "c");
  EXPECT_EQ(words->words[0].dictionary_id, 5);
  EXPECT_EQ(words->words[1].name, "");  // a null element is a zero word
  // dictionary_id is optional, so a word sent without one can be told from a word sent with 0.
  EXPECT_FALSE(words->words[2].dictionary_id);

  // A null limit reads as absent. The dictionary ids keep their order and the repeated 3.
  auto config = readConfigRequest(R"({"words_count":7,"max_cards":null,"dictionary_ids":[3,1,3]})");
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(config->words_count, 7);
  EXPECT_FALSE(config->max_cards);
  EXPECT_EQ(config->dictionary_ids, (std::vector<int64_t>{3, 1, 3}));

  // An empty time and a null one are different results: the empty string is kept as a value, null
  // leaves the field unset. The missing success count reads as 0.
  auto progress = readTestProgressRequest(
      R"({"config_id":4,"words":[{"id":9,"failure":2,"last_success_at":"","last_failure_at":null}]})");
  ASSERT_TRUE(progress) << progress.error().message;
  EXPECT_EQ(progress->config_id, 4);
  ASSERT_EQ(progress->words.size(), 1u);
  EXPECT_EQ(progress->words[0].id, 9);
  EXPECT_EQ(progress->words[0].success, 0);
  EXPECT_EQ(progress->words[0].failure, 2);
  EXPECT_EQ(progress->words[0].last_success_at, "");
  EXPECT_FALSE(progress->words[0].last_failure_at);

  // An empty object and a null body read as the zero record.
  for (const char* body : {"{}", "null"}) {
    auto empty = readWordsRequest(body);
    ASSERT_TRUE(empty) << body;
    EXPECT_TRUE(empty->words.empty());
  }
}

struct ErrorCase {
  const char* what;
  // A plain function pointer, so that cases for different readers can share one array.
  std::string (*read)(const char*);
  const char* body;
  const char* error;
};

// The readers return different result types, so the call is a template that reduces each of them
// to a string. A body that is accepted gives "<ok>", which cannot match an expected error.
template <typename Reader>
std::string errorOf(Reader reader, const char* body) {
  auto r = reader(body);
  return r ? "<ok>" : r.error().message;
}

// Each wrapper fixes one reader and so gets the signature that ErrorCase::read needs.
std::string words(const char* b) { return errorOf(readWordsRequest, b); }
std::string dictionary(const char* b) { return errorOf(readDictionaryRequest, b); }
std::string config(const char* b) { return errorOf(readConfigRequest, b); }
std::string progress(const char* b) { return errorOf(readTestProgressRequest, b); }

TEST(VocabularyRequestReaderTest, AnswersTheDecodersOwnErrorTexts) {
  // For a nested field the text names the innermost record and then the path from the body, as in
  // WordRequest.words.name. 9223372036854775808 is one above the largest signed 64-bit value. In
  // the case with two bad fields, translation is reported because it comes first in the body.
  const ErrorCase cases[] = {
      {"empty body", words, "", "EOF"},
      {"truncated body", dictionary, R"({"name":)", "unexpected EOF"},
      {"body not an object", words, "[]",
       "json: cannot unmarshal array into Go value of type main.WordsRequest"},
      {"nested text field", words, R"({"words":[{"name":1}]})",
       "json: cannot unmarshal number into Go struct field WordRequest.words.name of type string"},
      {"list not a list", words, R"({"words":"x"})",
       "json: cannot unmarshal string into Go struct field WordsRequest.words of type "
       "[]main.WordRequest"},
      {"element not a record", words, R"({"words":[true]})",
       "json: cannot unmarshal bool into Go struct field WordsRequest.words of type "
       "main.WordRequest"},
      {"fraction into an integer", words, R"({"words":[{"dictionary_id":1.5}]})",
       "json: cannot unmarshal number 1.5 into Go struct field WordRequest.words.dictionary_id of "
       "type int"},
      {"integer beyond 64 bits", config, R"({"words_count":9223372036854775808})",
       "json: cannot unmarshal number 9223372036854775808 into Go struct field "
       "ConfigRequest.words_count of type int"},
      {"first error in body order wins", words, R"({"words":[{"translation":[],"name":1}]})",
       "json: cannot unmarshal array into Go struct field WordRequest.words.translation of type "
       "string"},
      {"text into an integer", config, R"({"words_count":"5"})",
       "json: cannot unmarshal string into Go struct field ConfigRequest.words_count of type int"},
      {"list element", config, R"({"words_count":5,"dictionary_ids":[1,"2"]})",
       "json: cannot unmarshal string into Go struct field ConfigRequest.dictionary_ids of type "
       "int"},
      {"name not a text", dictionary, R"({"name":{}})",
       "json: cannot unmarshal object into Go struct field DictionaryRequest.name of type string"},
      {"time not a text", progress, R"({"words":[{"id":1,"last_success_at":5}]})",
       "json: cannot unmarshal number into Go struct field TestProgressUpdate.words."
       "last_success_at of type string"},
      {"configuration id", progress, R"({"config_id":"3"})",
       "json: cannot unmarshal string into Go struct field TestProgressRequest.config_id of type "
       "int"},
  };
  // The label is printed on failure, because the error text alone may not show which body was
  // read.
  for (const ErrorCase& c : cases) EXPECT_EQ(c.read(c.body), c.error) << c.what;
}

}  // namespace
}  // namespace zentrik::vocabulary
