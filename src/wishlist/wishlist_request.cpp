/*
 * Turns the JSON bodies of the two wishlist requests into records, checking the type and range of
 * values but not what they mean. Each parser hands parseRecord a callback that pairs every key
 * with a field and a reader, and the list of conditions passes its elements on to readCondition.
 * The outcomes meet in firstFailure, which gives the callback one Status.
 */
#include "wishlist/wishlist_request.h"

#include <limits>
#include <utility>

#include "platform/json.h"

namespace zentrik::wishlist {
namespace {

using platform::OrderedJson;
using platform::readInto;
using platform::Result;
using platform::Status;

// Reads 64 bits first so that a number too big for the field is reported, not narrowed: 2147483647
// is stored, 2147483648 gives the error.
Status readDisplayOrder(const OrderedJson& o, std::optional<int32_t>& out) {
  Result<std::optional<int64_t>> v = platform::getOptionalInt64(o, "display_order");
  if (!v) return std::move(v).error();
  // No value is a success that leaves `out` untouched, nullopt in a new record.
  if (!*v) return {};
  const int64_t n = **v;
  if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max()) {
    return platform::errorf(
        "json: cannot unmarshal number {} into field display_order of type int32", n);
  }
  out = static_cast<int32_t>(n);
  return {};
}

Status readCondition(const OrderedJson& o, UnlockConditionRequest& c) {
  if (!o.is_object()) {
    return platform::errorf("json: cannot unmarshal {} into field unlock_conditions of type object",
                            o.type_name());
  }
  // The braced list runs the readers in order before firstFailure is called, so fields after a bad
  // one may still be filled.
  return platform::firstFailure({
      readInto(o, "id", c.id, platform::getOptionalInt64),
      readInto(o, "type", c.type, platform::getString),
      readInto(o, "task_id", c.task_id, platform::getOptionalInt64),
      readInto(o, "project_id", c.project_id, platform::getOptionalInt64),
      readInto(o, "required_points", c.required_points, platform::getOptionalDouble),
      readInto(o, "start_date", c.start_date, platform::getOptionalString),
      readDisplayOrder(o, c.display_order),
  });
}

}  // namespace

Result<WishlistRequest> parseWishlistRequest(std::string_view body) {
  return platform::parseRecord<WishlistRequest>(
      body, [](const OrderedJson& o, WishlistRequest& req) {
        return platform::firstFailure({
            readInto(o, "name", req.name, platform::getString),
            readInto(o, "price", req.price, platform::getOptionalDouble),
            readInto(o, "link", req.link, platform::getOptionalString),
            readInto(o, "group_name", req.group_name, platform::getOptionalString),
            platform::readArrayInto(o, "unlock_conditions", req.unlock_conditions, readCondition),
        });
      });
}

Result<CalculateWeeksRequest> parseCalculateWeeksRequest(std::string_view body) {
  return platform::parseRecord<CalculateWeeksRequest>(
      body, [](const OrderedJson& o, CalculateWeeksRequest& req) {
        // These fields are not optional, so the record cannot show that a key was missing.
        return platform::firstFailure({
            readInto(o, "project_id", req.project_id, platform::getInt64),
            readInto(o, "required_points", req.required_points, platform::getDouble),
            readInto(o, "start_date", req.start_date, platform::getString),
            readInto(o, "condition_user_id", req.condition_user_id, platform::getInt64),
        });
      });
}

}  // namespace zentrik::wishlist
