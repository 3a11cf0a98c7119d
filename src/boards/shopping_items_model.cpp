/*
 * Turns items and purchases into the JSON of the answers, and request bodies into plain values.
 * Output follows the order in which the members are written. Parsing first reads the body as a
 * JSON object and then takes the fields one by one, returning the first error at once, so a caller
 * gets either a complete value or an error.
 */
#include "boards/shopping_items_model.h"

#include <utility>

#include "core/config.h"

namespace zentrik::boards {

using platform::OrderedJson;
using platform::Result;

OrderedJson shoppingItemJson(const ShoppingItem& item, platform::TimeZone zone) {
  OrderedJson out = OrderedJson::object();
  out["id"] = item.id;
  out["user_id"] = item.user_id;
  out["board_id"] = item.board_id;
  out["author_id"] = item.author_id;
  out["name"] = item.name;
  if (item.description) out["description"] = *item.description;
  if (item.group_name) out["group_name"] = *item.group_name;
  out["volume_base"] = item.volume_base;
  if (item.repetition_period) out["repetition_period"] = *item.repetition_period;
  if (item.next_show_at) {
    out["next_show_at"] = platform::formatRFC3339Seconds(*item.next_show_at, zone);
  }
  out["completed"] = item.completed;
  if (item.last_completed_at) {
    out["last_completed_at"] = platform::formatRFC3339Seconds(*item.last_completed_at, zone);
  }
  out["created_at"] = platform::formatRFC3339Seconds(item.created_at, zone);
  // Absent unless the caller filled it in after the read, since the row reader in the store leaves
  // it unset.
  if (item.last_volume) out["last_volume"] = *item.last_volume;
  return out;
}

// Writes one balanced object onto the writer; opening and closing the list around it is left to
// the caller.
void writeHistoryEntry(platform::JsonWriter& out, const HistoryEntry& entry,
                       platform::TimeZone zone) {
  out.beginObject();
  out.member("id", entry.id);
  out.member("name", entry.name);
  out.member("volume", entry.volume);
  out.member("completed_at", platform::formatRFC3339Seconds(entry.completed_at, zone));
  out.endObject();
}

Result<ShoppingItemRequest> parseShoppingItemRequest(std::string_view body) {
  Result<OrderedJson> json = platform::parseJsonObject(body);
  if (!json) return std::move(json).error();
  ShoppingItemRequest out;
  Result<std::string> name = platform::getString(*json, "name");
  if (!name) return std::move(name).error();
  out.name = std::move(*name);
  // Each key is paired with the address of its field, so the three optional texts share one path.
  // An empty text is stored as an empty text, not as nullopt, which keeps "sent empty" apart from
  // "not sent".
  for (auto [key, field] :
       {std::pair{"description", &out.description}, std::pair{"group_name", &out.group_name},
        std::pair{"repetition_period", &out.repetition_period}}) {
    Result<std::optional<std::string>> text = platform::getOptionalString(*json, key);
    if (!text) return std::move(text).error();
    *field = std::move(*text);
  }
  // No range is applied here: a volume of -3 is passed on as sent, and nullopt means that none was
  // given.
  Result<std::optional<double>> volume = platform::getOptionalDouble(*json, "volume_base");
  if (!volume) return std::move(volume).error();
  out.volume_base = *volume;
  return out;
}

Result<std::optional<double>> parseCompleteShoppingItemRequest(std::string_view body) {
  Result<OrderedJson> json = platform::parseJsonObject(body);
  if (!json) return std::move(json).error();
  return platform::getOptionalDouble(*json, "volume");
}

// The text is not read as a time here, so a caller has to parse it before storing it.
Result<std::optional<std::string>> parsePostponeRequest(std::string_view body) {
  Result<OrderedJson> json = platform::parseJsonObject(body);
  if (!json) return std::move(json).error();
  return platform::getOptionalString(*json, "next_show_at");
}

}  // namespace zentrik::boards
