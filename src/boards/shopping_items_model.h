#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.h"
#include "platform/result.h"
#include "platform/time.h"

namespace zentrik::boards {

// One shopping item as the item routes and the purchase views answer it. `repetition_period` is
// the database's own text of the interval ("7 days" for one week), except in the creation answer,
// which repeats what was sent.
struct ShoppingItem {
  int64_t id = 0;
  int64_t user_id = 0;  // the board's owner when the item was made
  int64_t board_id = 0;
  int64_t author_id = 0;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> group_name;
  double volume_base = 1;
  std::optional<std::string> repetition_period;
  std::optional<platform::Instant> next_show_at;
  int64_t completed = 0;  // the number of purchases
  std::optional<platform::Instant> last_completed_at;
  platform::Instant created_at{};
  std::optional<double> last_volume;  // filled only when one item is read
};

// One purchase of an item.
struct HistoryEntry {
  int64_t id = 0;
  std::string name;  // the item's name when it was bought
  double volume = 0;
  platform::Instant completed_at{};
};

// The records in field order; optional fields are left out when absent (an empty text is
// written). Instants are RFC 3339 in whole seconds. A purchase is written straight onto `out`,
// as a list answer is written from its rows.
platform::OrderedJson shoppingItemJson(const ShoppingItem& item, platform::TimeZone zone);
void writeHistoryEntry(platform::JsonWriter& out, const HistoryEntry& entry,
                       platform::TimeZone zone);

// The body of creating and updating an item. Absent and null count the same.
struct ShoppingItemRequest {
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> group_name;
  std::optional<double> volume_base;
  std::optional<std::string> repetition_period;
};

// A decode error is meant for the answer 400 "Invalid request body".
platform::Result<ShoppingItemRequest> parseShoppingItemRequest(std::string_view body);

// The `volume` of the purchase body. An empty body is no JSON and fails; {} gives nullopt.
platform::Result<std::optional<double>> parseCompleteShoppingItemRequest(std::string_view body);

// The `next_show_at` of the postponing body, as the text sent.
platform::Result<std::optional<std::string>> parsePostponeRequest(std::string_view body);

}  // namespace zentrik::boards
