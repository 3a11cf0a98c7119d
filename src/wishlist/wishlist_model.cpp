#include "wishlist/wishlist_model.h"

namespace zentrik::wishlist {
namespace {

using platform::OrderedJson;

template <typename T>
void putIfPresent(OrderedJson& out, const char* key, const std::optional<T>& v) {
  if (v) out[key] = *v;
}

void writeCondition(platform::JsonWriter& out, const UnlockConditionDisplay& c) {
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

void writeLinkedTask(platform::JsonWriter& out, const LinkedTask& t) {
  out.beginObject();
  out.member("id", t.id);
  out.member("name", t.name);
  out.member("completed", t.completed);
  out.memberIfPresent("next_show_at", t.next_show_at);
  out.memberIfPresent("user_id", t.user_id);
  out.endObject();
}

}  // namespace

OrderedJson toJson(const UnlockConditionDisplay& c) {
  OrderedJson out = OrderedJson::object();
  out["id"] = c.id;
  out["type"] = c.type;
  putIfPresent(out, "task_id", c.task_id);
  putIfPresent(out, "task_name", c.task_name);
  putIfPresent(out, "task_next_show_at", c.task_next_show_at);
  putIfPresent(out, "project_id", c.project_id);
  putIfPresent(out, "project_name", c.project_name);
  putIfPresent(out, "required_points", c.required_points);
  putIfPresent(out, "start_date", c.start_date);
  out["display_order"] = c.display_order;
  putIfPresent(out, "current_points", c.current_points);
  putIfPresent(out, "task_completed", c.task_completed);
  putIfPresent(out, "user_id", c.user_id);
  putIfPresent(out, "user_name", c.user_name);
  putIfPresent(out, "weeks_text", c.weeks_text);
  return out;
}

OrderedJson toJson(const LinkedTask& t) {
  OrderedJson out = OrderedJson::object();
  out["id"] = t.id;
  out["name"] = t.name;
  out["completed"] = t.completed;
  putIfPresent(out, "next_show_at", t.next_show_at);
  putIfPresent(out, "user_id", t.user_id);
  return out;
}

OrderedJson toJson(const WishlistItem& item) {
  OrderedJson out = OrderedJson::object();
  out["id"] = item.id;
  out["name"] = item.name;
  putIfPresent(out, "price", item.price);
  putIfPresent(out, "image_url", item.image_url);
  putIfPresent(out, "link", item.link);
  out["unlocked"] = item.unlocked;
  out["completed"] = item.completed;
  out["rejected"] = item.rejected;
  if (item.first_locked_condition) {
    out["first_locked_condition"] = toJson(*item.first_locked_condition);
  }
  if (item.more_locked_conditions != 0) out["more_locked_conditions"] = item.more_locked_conditions;
  if (item.locked_conditions_count != 0) {
    out["locked_conditions_count"] = item.locked_conditions_count;
  }
  if (!item.unlock_conditions.empty()) {
    OrderedJson conditions = OrderedJson::array();
    for (const UnlockConditionDisplay& c : item.unlock_conditions) conditions.push_back(toJson(c));
    out["unlock_conditions"] = std::move(conditions);
  }
  if (item.linked_task) out["linked_task"] = toJson(*item.linked_task);
  if (item.tasks_count != 0) out["tasks_count"] = item.tasks_count;
  if (item.group_name && !item.group_name->empty()) out["group_name"] = *item.group_name;
  if (item.is_ready) out["is_ready"] = true;
  return out;
}

OrderedJson toJson(const std::vector<WishlistItem>& items) {
  OrderedJson out = OrderedJson::array();
  for (const WishlistItem& item : items) out.push_back(toJson(item));
  return out;
}

OrderedJson toJson(const WishlistResponse& response) {
  OrderedJson out = OrderedJson::object();
  out["unlocked"] = toJson(response.unlocked);
  out["locked"] = toJson(response.locked);
  if (!response.completed.empty()) out["completed"] = toJson(response.completed);
  out["completed_count"] = response.completed_count;
  return out;
}

void writeWish(platform::JsonWriter& out, const WishlistItem& item) {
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
    out.key("first_locked_condition");
    writeCondition(out, *item.first_locked_condition);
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
    for (const UnlockConditionDisplay& c : item.unlock_conditions) writeCondition(out, c);
    out.endArray();
  }
  if (item.linked_task) {
    out.key("linked_task");
    writeLinkedTask(out, *item.linked_task);
  }
  if (item.tasks_count != 0) {
    out.member("tasks_count", item.tasks_count);
  }
  if (item.group_name && !item.group_name->empty()) {
    out.member("group_name", *item.group_name);
  }
  if (item.is_ready) {
    out.member("is_ready", true);
  }
  out.endObject();
}

void writeWishes(platform::JsonWriter& out, const std::vector<WishlistItem>& items) {
  out.beginArray();
  for (const WishlistItem& item : items) writeWish(out, item);
  out.endArray();
}

void writeWishlist(platform::JsonWriter& out, const WishlistResponse& response) {
  out.beginObject();
  out.key("unlocked");
  writeWishes(out, response.unlocked);
  out.key("locked");
  writeWishes(out, response.locked);
  if (!response.completed.empty()) {
    out.key("completed");
    writeWishes(out, response.completed);
  }
  out.member("completed_count", response.completed_count);
  out.endObject();
}

std::string wishlistBody(const WishlistResponse& response) {
  std::string body;
  platform::JsonWriter out(body);
  writeWishlist(out, response);
  body += '\n';
  return body;
}

std::string wishesBody(const std::vector<WishlistItem>& items) {
  std::string body;
  platform::JsonWriter out(body);
  writeWishes(out, items);
  body += '\n';
  return body;
}

}  // namespace zentrik::wishlist
