/*
 * Turns JSON request bodies into typed records, reporting the first field that does not fit as an
 * error. Each parser reads the body as one object, runs a list of field readers that write
 * straight into the record, and returns the record only if none of them failed. The nested
 * condition list goes through readConditions and readCondition in the same way. Whether the values
 * make sense together is not checked here.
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

// Reads the number as 64 bits first, so that one outside the 32-bit range is reported instead of
// being cut down by the cast: 2147483647 is accepted, 2147483648 fails. Without a value `out` is
// left as it was.
Status readDisplayOrder(const OrderedJson& o, std::optional<int32_t>& out) {
  Result<std::optional<int64_t>> v = platform::getOptionalInt64(o, "display_order");
  if (!v) return std::move(v).error();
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
  // The readers all run, in the written order, before any result is looked at. With several bad
  // fields the error returned is that of the one listed first here, not the one first in the body.
  Status steps[] = {
      readInto(o, "id", c.id, platform::getOptionalInt64),
      readInto(o, "type", c.type, platform::getString),
      readInto(o, "task_id", c.task_id, platform::getOptionalInt64),
      readInto(o, "project_id", c.project_id, platform::getOptionalInt64),
      readInto(o, "required_points", c.required_points, platform::getOptionalDouble),
      readInto(o, "start_date", c.start_date, platform::getOptionalString),
      readDisplayOrder(o, c.display_order),
  };
  for (Status& s : steps) {
    if (!s) return std::move(s).error();
  }
  return {};
}

Status readConditions(const OrderedJson& o,
                      std::optional<std::vector<UnlockConditionRequest>>& out) {
  Result<const OrderedJson*> array = platform::getArray(o, "unlock_conditions");
  if (!array) return std::move(array).error();
  // Leaving `out` unset keeps a missing list distinct from "[]", which sets an empty one.
  if (*array == nullptr) return {};
  std::vector<UnlockConditionRequest> list;
  for (const OrderedJson& element : **array) {
    UnlockConditionRequest c;
    if (!element.is_null()) {
      if (Status s = readCondition(element, c); !s) return s;
    }
    list.push_back(std::move(c));
  }
  // Assigned only once the elements have all been read, so a failure halfway leaves no partial
  // list behind.
  out = std::move(list);
  return {};
}

}  // namespace

Result<WishlistRequest> parseWishlistRequest(std::string_view body) {
  Result<OrderedJson> parsed = platform::parseJsonObject(body);
  if (!parsed) return std::move(parsed).error();
  const OrderedJson& o = *parsed;
  WishlistRequest req;
  Status steps[] = {
      readInto(o, "name", req.name, platform::getString),
      readInto(o, "price", req.price, platform::getOptionalDouble),
      readInto(o, "link", req.link, platform::getOptionalString),
      readInto(o, "group_name", req.group_name, platform::getOptionalString),
      readConditions(o, req.unlock_conditions),
  };
  for (Status& s : steps) {
    if (!s) return std::move(s).error();
  }
  return req;
}

Result<CalculateWeeksRequest> parseCalculateWeeksRequest(std::string_view body) {
  Result<OrderedJson> parsed = platform::parseJsonObject(body);
  if (!parsed) return std::move(parsed).error();
  const OrderedJson& o = *parsed;
  CalculateWeeksRequest req;
  Status steps[] = {
      readInto(o, "project_id", req.project_id, platform::getInt64),
      readInto(o, "required_points", req.required_points, platform::getDouble),
      readInto(o, "start_date", req.start_date, platform::getString),
      readInto(o, "condition_user_id", req.condition_user_id, platform::getInt64),
  };
  for (Status& s : steps) {
    if (!s) return std::move(s).error();
  }
  return req;
}

}  // namespace zentrik::wishlist
