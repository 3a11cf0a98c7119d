#include "vocabulary/records.h"

namespace zentrik::vocabulary {

using platform::OrderedJson;

namespace {

// The one writer of a word, a template over its output: a JsonWriter puts it straight into a body,
// a JsonBuilder makes a document of it.
template <typename Out>
void writeWordTo(Out& out, const Word& w) {
  out.beginObject();
  out.member("id", w.id);
  out.member("name", w.name);
  out.member("translation", w.translation);
  out.member("description", w.description);
  out.member("success", w.success);
  out.member("failure", w.failure);
  out.memberIfPresent("last_success_at", w.last_success_at);
  out.memberIfPresent("last_failure_at", w.last_failure_at);
  out.endObject();
}

}  // namespace

OrderedJson toJson(const Word& w) {
  return platform::buildJson([&](platform::JsonBuilder& out) { writeWordTo(out, w); });
}

void writeWord(platform::JsonWriter& out, const Word& w) { writeWordTo(out, w); }

// "wordsCount" is the one camel-case key the front end reads.
OrderedJson toJson(const Dictionary& d) {
  OrderedJson out = OrderedJson::object();
  out["id"] = d.id;
  out["name"] = d.name;
  out["wordsCount"] = d.words_count;
  return out;
}

OrderedJson toJson(const Config& c) {
  OrderedJson out = OrderedJson::object();
  out["id"] = c.id;
  out["words_count"] = c.words_count;
  // A missing key tells the client there is no card limit.
  if (c.max_cards) out["max_cards"] = *c.max_cards;
  return out;
}

}  // namespace zentrik::vocabulary
