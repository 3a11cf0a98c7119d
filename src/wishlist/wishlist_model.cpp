/*
 * Turns the wish records into JSON, with key order and omission rules kept in one template per
 * record. The larger templates call the smaller ones for nested values, from the whole answer down
 * to a single condition. The toJson functions run a template on a JsonBuilder to get a document,
 * and the write functions run the same template on an output handed in, so both forms follow the
 * same rules. The body functions collect the text in a string and end it with a newline.
 */
#include "wishlist/wishlist_model.h"

namespace zentrik::wishlist {
namespace {

using platform::OrderedJson;

// Each record has one writer, a template over its output: a JsonWriter puts it straight into a
// body, a JsonBuilder makes a document of it.

template <typename Out>
void writeConditionTo(Out& out, const UnlockConditionDisplay& c) {
  // The order of these calls is the order of the keys in the answer. Id, type and display order
  // are always written, while the optional fields depend on being present.
  out.beginObject();
  out.member("id", c.id);
  out.member("type", c.type);
  out.memberIfPresent("task_id", c.task_id);
  out.memberIfPresent("task_name", c.task_name);
  out.memberIfPresent("task_next_show_at", c.task_next_show_at);
  out.memberIfPresent("project_id", c.project_id);
  out.memberIfPresent("project_name", c.project_name);
  out.memberIfPresent("required_points", c.required_points);
  out.memberIfPresent("start_date", c.start_date);
  out.member("display_order", c.display_order);
  out.memberIfPresent("current_points", c.current_points);
  out.memberIfPresent("task_completed", c.task_completed);
  out.memberIfPresent("user_id", c.user_id);
  out.memberIfPresent("user_name", c.user_name);
  out.memberIfPresent("weeks_text", c.weeks_text);
  out.endObject();
}

// Here `completed` is a count and is written even when 0, unlike the counts of a wish.
template <typename Out>
void writeLinkedTaskTo(Out& out, const LinkedTask& t) {
  out.beginObject();
  out.member("id", t.id);
  out.member("name", t.name);
  out.member("completed", t.completed);
  out.memberIfPresent("next_show_at", t.next_show_at);
  out.memberIfPresent("user_id", t.user_id);
  out.endObject();
}

// Optionals are judged by presence but counts by value: a present price of 0 keeps its key, while
// a tasks_count of 0 loses it. A reader of the JSON has to take a missing count as 0 and a missing
// is_ready as false.
template <typename Out>
void writeWishTo(Out& out, const WishlistItem& item) {
  out.beginObject();
  out.member("id", item.id);
  out.member("name", item.name);
  out.memberIfPresent("price", item.price);
  out.memberIfPresent("image_url", item.image_url);
  out.memberIfPresent("link", item.link);
  out.member("unlocked", item.unlocked);
  out.member("completed", item.completed);
  out.member("rejected", item.rejected);
  if (item.first_locked_condition) {
    // The key must come directly before the nested call, which writes only the value.
    out.key("first_locked_condition");
    writeConditionTo(out, *item.first_locked_condition);
  }
  if (item.more_locked_conditions != 0) {
    out.member("more_locked_conditions", item.more_locked_conditions);
  }
  if (item.locked_conditions_count != 0) {
    out.member("locked_conditions_count", item.locked_conditions_count);
  }
  if (!item.unlock_conditions.empty()) {
    out.key("unlock_conditions");
    out.beginArray();
    for (const UnlockConditionDisplay& c : item.unlock_conditions) writeConditionTo(out, c);
    out.endArray();
  }
  if (item.linked_task) {
    out.key("linked_task");
    writeLinkedTaskTo(out, *item.linked_task);
  }
  if (item.tasks_count != 0) {
    out.member("tasks_count", item.tasks_count);
  }
  // Both tests are needed, since a present but empty group name is left out as well;
  // memberIfPresent looks at presence alone.
  if (item.group_name && !item.group_name->empty()) {
    out.member("group_name", *item.group_name);
  }
  if (item.is_ready) {
    out.member("is_ready", true);
  }
  out.endObject();
}

// An empty list gives an empty array, so a caller that wants the key omitted has to test for
// emptiness itself.
template <typename Out>
void writeWishesTo(Out& out, const std::vector<WishlistItem>& items) {
  out.beginArray();
  for (const WishlistItem& item : items) writeWishTo(out, item);
  out.endArray();
}

// The keys `unlocked` and `locked` are written without a test, so clients can rely on both arrays;
// `completed` appears only when it has wishes, though its count is always there.
template <typename Out>
void writeWishlistTo(Out& out, const WishlistResponse& response) {
  out.beginObject();
  out.key("unlocked");
  writeWishesTo(out, response.unlocked);
  out.key("locked");
  writeWishesTo(out, response.locked);
  if (!response.completed.empty()) {
    out.key("completed");
    writeWishesTo(out, response.completed);
  }
  out.member("completed_count", response.completed_count);
  out.endObject();
}

}  // namespace

// These overloads differ only in the template they run; a new field belongs in the template, from
// where it reaches the documents and the written text alike.
OrderedJson toJson(const UnlockConditionDisplay& c) {
  return platform::buildJson([&](platform::JsonBuilder& out) { writeConditionTo(out, c); });
}

OrderedJson toJson(const LinkedTask& t) {
  return platform::buildJson([&](platform::JsonBuilder& out) { writeLinkedTaskTo(out, t); });
}

OrderedJson toJson(const WishlistItem& item) {
  return platform::buildJson([&](platform::JsonBuilder& out) { writeWishTo(out, item); });
}

OrderedJson toJson(const std::vector<WishlistItem>& items) {
  return platform::buildJson([&](platform::JsonBuilder& out) { writeWishesTo(out, items); });
}

OrderedJson toJson(const WishlistResponse& response) {
  return platform::buildJson([&](platform::JsonBuilder& out) { writeWishlistTo(out, response); });
}

void writeWish(platform::JsonWriter& out, const WishlistItem& item) { writeWishTo(out, item); }

void writeWishes(platform::JsonWriter& out, const std::vector<WishlistItem>& items) {
  writeWishesTo(out, items);
}

void writeWishes(platform::JsonBuilder& out, const std::vector<WishlistItem>& items) {
  writeWishesTo(out, items);
}

void writeWishlist(platform::JsonWriter& out, const WishlistResponse& response) {
  writeWishlistTo(out, response);
}

std::string wishlistBody(const WishlistResponse& response) {
  std::string body;
  // The writer puts its text into `body`, which must therefore outlive it. The newline may follow
  // only once the outermost object is closed.
  platform::JsonWriter out(body);
  writeWishlist(out, response);
  body += '\n';
  return body;
}

// Like wishlistBody, but the top level is a bare array, so no wishes give "[]" and the newline.
std::string wishesBody(const std::vector<WishlistItem>& items) {
  std::string body;
  platform::JsonWriter out(body);
  writeWishes(out, items);
  body += '\n';
  return body;
}

}  // namespace zentrik::wishlist
