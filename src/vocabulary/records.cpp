#include "vocabulary/records.h"

namespace zentrik::vocabulary {

using platform::OrderedJson;

OrderedJson toJson(const Word& w) {
  OrderedJson out = OrderedJson::object();
  out["id"] = w.id;
  out["name"] = w.name;
  out["translation"] = w.translation;
  out["description"] = w.description;
  out["success"] = w.success;
  out["failure"] = w.failure;
  if (w.last_success_at) out["last_success_at"] = *w.last_success_at;
  if (w.last_failure_at) out["last_failure_at"] = *w.last_failure_at;
  return out;
}

void writeWord(platform::JsonWriter& out, const Word& w) {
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
  if (c.max_cards) out["max_cards"] = *c.max_cards;
  return out;
}

}  // namespace zentrik::vocabulary
