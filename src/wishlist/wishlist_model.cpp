#include "wishlist/wishlist_model.h"

namespace zentrik::wishlist {
namespace {

using platform::OrderedJson;

template <typename T>
void putIfPresent(OrderedJson& out, const char* key, const std::optional<T>& v) {
  if (v) out[key] = *v;
}

template <typename T>
void writeIfPresent(platform::JsonWriter& out, const char* key, const std::optional<T>& v) {
  if (!v) return;
  out.key(key);
  out.value(*v);
}

void writeCondition(platform::JsonWriter& out, const UnlockConditionDisplay& c) {
  out.beginObject();
  out.key("id");
  out.value(c.id);
  out.key("type");
  out.value(c.type);
  writeIfPresent(out, "task_id", c.task_id);
  writeIfPresent(out, "task_name", c.task_name);
  writeIfPresent(out, "task_next_show_at", c.task_next_show_at);
  writeIfPresent(out, "project_id", c.project_id);
  writeIfPresent(out, "project_name", c.project_name);
  writeIfPresent(out, "required_points", c.required_points);
  writeIfPresent(out, "start_date", c.start_date);
  out.key("display_order");
  out.value(c.display_order);
  writeIfPresent(out, "current_points", c.current_points);
  writeIfPresent(out, "task_completed", c.task_completed);
  writeIfPresent(out, "user_id", c.user_id);
  writeIfPresent(out, "user_name", c.user_name);
  writeIfPresent(out, "weeks_text", c.weeks_text);
  out.endObject();
}

void writeLinkedTask(platform::JsonWriter& out, const LinkedTask& t) {
  out.beginObject();
  out.key("id");
  out.value(t.id);
  out.key("name");
  out.value(t.name);
  out.key("completed");
  out.value(t.completed);
  writeIfPresent(out, "next_show_at", t.next_show_at);
  writeIfPresent(out, "user_id", t.user_id);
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
  out.key("id");
  out.value(item.id);
  out.key("name");
  out.value(item.name);
  writeIfPresent(out, "price", item.price);
  writeIfPresent(out, "image_url", item.image_url);
  writeIfPresent(out, "link", item.link);
  out.key("unlocked");
  out.value(item.unlocked);
  out.key("completed");
  out.value(item.completed);
  out.key("rejected");
  out.value(item.rejected);
  if (item.first_locked_condition) {
    out.key("first_locked_condition");
    writeCondition(out, *item.first_locked_condition);
  }
  if (item.more_locked_conditions != 0) {
    out.key("more_locked_conditions");
    out.value(item.more_locked_conditions);
  }
  if (item.locked_conditions_count != 0) {
    out.key("locked_conditions_count");
    out.value(item.locked_conditions_count);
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
    out.key("tasks_count");
    out.value(item.tasks_count);
  }
  if (item.group_name && !item.group_name->empty()) {
    out.key("group_name");
    out.value(*item.group_name);
  }
  if (item.is_ready) {
    out.key("is_ready");
    out.value(true);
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
  out.key("completed_count");
  out.value(response.completed_count);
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
