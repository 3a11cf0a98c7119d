/*
 * Answers the project routes: each handler checks its input, works through the functions of the
 * project store and builds a JSON reply. Single statements go through app.DB->exec, while setting
 * priorities, moving and deleting use inTransaction so that their steps take effect together.
 * Moving, deleting and creating also refresh the group suggestions, after their change is stored.
 * The project list has a second way in from the network thread, which falls back to the ordinary
 * handler when it cannot answer.
 */
#include "journal/project_handlers.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/reply.h"
#include "journal/group_suggestions.h"
#include "journal/project_store.h"
#include "platform/db/transaction.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/numbers.h"

namespace zentrik::journal {
namespace {

using platform::Json;
using platform::OrderedJson;
using platform::Result;
using platform::Status;
using platform::db::inTransaction;
using platform::http::Request;
using platform::http::Response;

// Both ways of listing projects end here, which keeps their answers identical. With no projects
// the body is an empty array.
Response projectList(const std::vector<Project>& projects) {
  std::string body;
  platform::JsonWriter out(body);
  out.beginArray();
  for (const Project& p : projects) {
    out.beginObject();
    out.member("project_id", p.project_id);
    out.member("project_name", p.project_name);
    out.memberIfPresent("priority", p.priority);
    out.member("color", p.color);
    out.endObject();
  }
  out.endArray();
  body.push_back('\n');
  return core::jsonTextWithCORS(200, std::move(body));
}

// Logs `text` and answers it as a 500.
Response fail500(const std::string& text) {
  platform::logf("{}", text);
  return core::sendErrorWithCORS(text, 500);
}

// The body of a route on one project: its id and one text field, `field`.
struct IdAndText {
  // 0 and the empty text count as "not given": the handlers that require the field answer them
  // with a 400 of their own.
  int64_t id = 0;
  std::string text;
};

// The second field's name is a parameter because the colour route reads "color" and the move route
// "new_name". Both fields are read before the first failure, in this order, is picked.
Result<IdAndText> readIdAndText(std::string_view body, std::string_view field) {
  return platform::parseRecord<IdAndText>(body, [&](const OrderedJson& o, IdAndText& out) {
    return platform::firstFailure({
        platform::readInto(o, "id", out.id, platform::getInt64),
        platform::readInto(o, field, out.text, platform::getString),
    });
  });
}

// The change is committed whatever the refresh does; a failed refresh only delays the view.
void refreshSuggestionsAfterCommit(core::App& app) {
  Status s = refreshGroupSuggestionsMV(app);
  if (!s) platform::logf("Warning: Failed to refresh group suggestions MV: {}", s.error().message);
}

// One element of a priority request. The two empty optionals differ in effect: without an id the
// item is passed over when updating, without a priority the project's priority is set to NULL.
struct PriorityItem {
  // nullopt: a number beyond every id's range, which no project can have.
  std::optional<int64_t> id;
  // The number cut toward zero, as decimal text: the column refuses what it cannot hold instead
  // of the value being changed on the way. nullopt clears the priority.
  std::optional<std::string> priority;
};

// Elements that are not objects are skipped; so are items without a numeric id. A priority that
// is not a number clears the priority.
void readPriorityItems(const OrderedJson& array, std::vector<PriorityItem>& items) {
  for (const OrderedJson& element : array) {
    if (!element.is_object()) continue;
    auto id_it = element.find("id");
    if (id_it == element.end() || !id_it->is_number()) {
      platform::logf("Invalid id in request item: {}", platform::marshalJson(element));
      continue;
    }
    PriorityItem item;
    // An id of 12.9 becomes 12. One like 1e30 does not fit 64 bits and leaves `id` empty, but the
    // item is still kept, so a request made up of such items is not answered as an empty one.
    item.id = platform::parseInt64(platform::truncatedNumberText(*id_it).value_or(""));
    // A missing priority has the same effect as one that is not a number: {"id": 5} clears the
    // priority of project 5.
    if (auto p = element.find("priority"); p != element.end()) {
      item.priority = platform::truncatedNumberText(*p);
    }
    items.push_back(std::move(item));
  }
}

}  // namespace

// A failed query and an unreadable row both come back as an error of the same type. The callback
// runs only for the row, so the flag it sets decides which of the two texts is logged and
// answered.
Response getProjectsHandler(core::App& app, const Request& req, core::UserId user_id) {
  bool unreadable_row = false;
  Result<std::vector<Project>> projects = app.DB->exec([&](pqxx::nontransaction& tx) {
    return listProjects(tx, *user_id, [&](const platform::Error&) { unreadable_row = true; });
  });
  if (!projects) {
    const std::string& err = projects.error().message;
    if (unreadable_row) {
      platform::logf("Error scanning project row: {}", err);
      return core::sendErrorWithCORS(fmt::format("Error scanning data: {}", err), 500);
    }
    return fail500(fmt::format("Error querying projects: {}", err));
  }
  return projectList(*projects);
}

// Gives no error answer of its own. When there is no reader, the read fails or a row cannot be
// used, fallBack() hands the request to the ordinary handler, which then reports whatever is
// wrong.
void getProjectsFromNetworkThread(core::App& app, const Request&, core::UserId user_id,
                                  platform::http::DeferredReply reply) {
  if (!app.reads) return reply.fallBack();
  // The callback holds its own copy of `reply`, because it may run after this function has
  // returned.
  listProjectsFromNetworkThread(*app.reads, reply.context(), *user_id,
                                [reply](std::optional<std::vector<Project>> projects) {
                                  if (!projects) return reply.fallBack();
                                  reply(projectList(*projects));
                                });
}

// Takes two shapes of body: a bare array, [{"id": 5, "priority": 2}], or the same array inside an
// object, {"body": [{"id": 5, "priority": 2}]}. The array is tried first. Both fill `items`, which
// is then written in one transaction.
Response setProjectPriorityHandler(core::App& app, const Request& req, core::UserId user_id) {
  const std::string& raw = req.body();
  std::vector<PriorityItem> items;
  Result<OrderedJson> parsed = platform::parseJson(raw);
  // A JSON null is taken as an empty array. It leaves `items` empty and ends in the 400 "No
  // projects to update", not in "Invalid request body".
  if (parsed && (parsed->is_array() || parsed->is_null())) {
    if (parsed->is_array() && !parsed->empty()) {
      platform::logf("Received direct array format with {} items", parsed->size());
      readPriorityItems(*parsed, items);
    }
  } else {
    // `parsed` may hold a value of another type or a parse error, so the reason for the log is
    // taken from whichever there is. It is no failure yet: an object is expected to come this way.
    std::string array_error =
        parsed ? fmt::format("json: cannot unmarshal {} into array", parsed->type_name())
               : parsed.error().message;
    platform::logf("Failed to decode as array (error: {}), trying as object", array_error);
    Result<OrderedJson> object = platform::parseJsonObject(raw);
    if (!object) {
      platform::logf("Error decoding project priority request as object: {}, body: {}",
                     object.error().message, raw);
      return core::sendErrorWithCORS("Invalid request body", 400);
    }
    // An object without "body", or with one that is not an array, adds no items and is answered by
    // the check for an empty list below.
    if (auto body = object->find("body"); body != object->end() && body->is_array()) {
      platform::logf("Received body format with {} items", body->size());
      readPriorityItems(*body, items);
    }
  }
  if (items.empty()) {
    platform::logf("No projects to update after parsing. Body was: {}", raw);
    return core::sendErrorWithCORS("No projects to update", 400);
  }
  platform::logf("Successfully parsed {} projects to update", items.size());

  // The failed update is logged by the body, with another text than its answer.
  bool logged = false;
  Status s =
      inTransaction(*app.DB, "Error beginning transaction: ", "Error committing transaction: ",
                    [&](pqxx::work& tx) -> Status {
                      for (const PriorityItem& item : items) {
                        if (!item.id)
                          continue;  // matches no project: changes nothing, as a stranger's id
                        // The first failure ends the loop, and its text becomes the answer for the
                        // whole request. An id that belongs to somebody else is no failure: the
                        // statement's owner condition simply matches no row.
                        Status updated = setProjectPriority(tx, *item.id, item.priority, *user_id);
                        if (!updated) {
                          const std::string& err = updated.error().message;
                          platform::logf("Error updating project {} priority: {}", *item.id, err);
                          logged = true;
                          return platform::errorf("Error updating project {}: {}", *item.id, err);
                        }
                      }
                      return {};
                    });
  if (!s) {
    // A failed update has been logged above; failures to begin or commit have not, so those go
    // through fail500, which logs them.
    if (logged) return core::sendErrorWithCORS(s.error().message, 500);
    return fail500(s.error().message);
  }
  Json out = Json::object();
  // The number is that of the items read from the request, including those that matched no
  // project.
  out["message"] = fmt::format("Updated priorities for {} projects", items.size());
  out["updated"] = items.size();
  return core::jsonWithCORS(200, out);
}

// The id is checked first, then that a colour is there, then its shape, so a request with several
// mistakes is told about the first. Whose project it is gets decided by the owner condition inside
// the UPDATE.
Response setProjectColorHandler(core::App& app, const Request& req, core::UserId user_id) {
  Result<IdAndText> in = readIdAndText(req.body(), "color");
  if (!in) {
    platform::logf("Error decoding project color request: {}", in.error().message);
    return core::sendErrorWithCORS("Invalid request body", 400);
  }
  const int64_t id = in->id;
  const std::string& color = in->text;
  if (id == 0) return core::sendErrorWithCORS("id is required", 400);
  if (color.empty()) return core::sendErrorWithCORS("color is required", 400);
  // Only the shape is checked: seven bytes behind a "#", as the front end sends them.
  if (color.size() != 7 || color[0] != '#') {
    return core::sendErrorWithCORS("color must be in HEX format (e.g., #FF5733)", 400);
  }

  Status s = app.DB->exec(
      [&](pqxx::nontransaction& tx) { return setProjectColor(tx, id, color, *user_id); });
  if (!s) return fail500(fmt::format("Error updating project color: {}", s.error().message));

  Json out = Json::object();
  out["message"] = "Project color updated successfully";
  out["id"] = id;
  out["color"] = color;
  return core::jsonWithCORS(200, out);
}

// Renames the project, or merges it into another live project of the caller that already has the
// new name. Ownership has to be settled before the transaction, since the statements that move
// nodes and goals go by project id alone.
Response moveProjectHandler(core::App& app, const Request& req, core::UserId user_id) {
  Result<IdAndText> in = readIdAndText(req.body(), "new_name");
  if (!in) {
    platform::logf("Error decoding move project request: {}", in.error().message);
    return core::sendErrorWithCORS("Invalid request body", 400);
  }
  const int64_t id = in->id;
  const std::string& new_name = in->text;
  if (new_name.empty()) return core::sendErrorWithCORS("new_name is required", 400);

  // The outer optional is empty when there is no such project, the inner one when the project has
  // no owner.
  Result<std::optional<std::optional<int64_t>>> owner =
      app.DB->exec([&](pqxx::nontransaction& tx) { return readProjectOwner(tx, id); });
  // The order of the tests matters, as each one makes the next dereference valid. A project of
  // somebody else gets the same 404 as a missing one.
  if (!owner || !owner->has_value() || !owner->value() || *owner->value() != *user_id) {
    return core::sendErrorWithCORS("Project not found", 404);
  }

  std::optional<int64_t> merged_into;
  Status s = inTransaction(
      *app.DB, "Error beginning transaction: ", "Error committing transaction: ",
      [&](pqxx::work& tx) -> Status {
        // `id` is passed as the preferred match. If the caller's live projects 4 and 9 are both
        // called "Work" and 9 is moved to "Work", the look-up gives 9 and the rename changes
        // nothing; without the preference it would give 4, and 9 would be merged away.
        Result<std::optional<int64_t>> target = findLiveProjectByName(tx, new_name, *user_id, id);
        if (!target)
          return platform::errorf("Error querying target project: {}", target.error().message);
        if (!target->has_value() || **target == id) {
          Status renamed = renameProject(tx, id, new_name, *user_id);
          if (!renamed)
            return platform::errorf("Error renaming project: {}", renamed.error().message);
          return {};
        }
        const int64_t target_id = **target;
        if (Status st = moveProjectNodes(tx, id, target_id); !st) {
          return platform::errorf("Error updating nodes: {}", st.error().message);
        }
        // Has to come before the goals are moved, because a project can have one goal per week.
        // With source goals for weeks 10 and 11 and target goals for 11 and 12, the source's week
        // 11 is deleted, week 10 moves, and the target ends with 10, 11 and 12.
        if (Status st = deleteConflictingWeeklyGoals(tx, id, target_id); !st) {
          return platform::errorf("Error deleting conflicting weekly_goals: {}",
                                  st.error().message);
        }
        // The target is the caller's own live project, so the caller is its owner.
        if (Status st = moveWeeklyGoals(tx, id, target_id, *user_id); !st) {
          return platform::errorf("Error updating weekly_goals: {}", st.error().message);
        }
        if (Status st = markProjectDeleted(tx, id, *user_id); !st) {
          return platform::errorf("Error marking project as deleted: {}", st.error().message);
        }
        // Set only after all steps of the merge; it stays empty for a rename. The reply uses it to
        // choose its message and to name the project that is left.
        merged_into = target_id;
        return {};
      });
  if (!s) return fail500(s.error().message);

  refreshSuggestionsAfterCommit(app);
  Json out = Json::object();
  out["message"] = merged_into ? "Project moved successfully" : "Project renamed successfully";
  out["project_id"] = merged_into.value_or(id);
  return core::jsonWithCORS(200, out);
}

// The weekly goals are really deleted, while the project's row is only marked. Deleting goals goes
// by project id alone, so the owner check has to stand before it.
Response deleteProjectHandler(core::App& app, const Request& req, core::UserId user_id) {
  Result<OrderedJson> body = platform::parseJsonObject(req.body());
  // An unreadable body is turned into the same Result type as a bad id, so one check below handles
  // both.
  Result<int64_t> id = body ? platform::getInt64(*body, "id") : Result<int64_t>(body.error());
  if (!id) {
    platform::logf("Error decoding delete project request: {}", id.error().message);
    return core::sendErrorWithCORS("Invalid request body", 400);
  }

  Result<std::optional<std::optional<int64_t>>> owner =
      app.DB->exec([&](pqxx::nontransaction& tx) { return readProjectOwner(tx, *id); });
  if (!owner || !owner->has_value() || !owner->value() || *owner->value() != *user_id) {
    return core::sendErrorWithCORS("Project not found", 404);
  }

  Status s = inTransaction(
      *app.DB, "Error beginning transaction: ", "Error committing transaction: ",
      [&](pqxx::work& tx) -> Status {
        if (Status st = deleteProjectWeeklyGoals(tx, *id); !st) {
          return platform::errorf("Error deleting weekly_goals: {}", st.error().message);
        }
        if (Status st = markProjectDeleted(tx, *id, *user_id); !st) {
          return platform::errorf("Error marking project as deleted: {}", st.error().message);
        }
        return {};
      });
  if (!s) return fail500(s.error().message);

  refreshSuggestionsAfterCommit(app);
  return core::messageWithCORS(200, "Project deleted successfully");
}

Response createProjectHandler(core::App& app, const Request& req, core::UserId user_id) {
  Result<OrderedJson> body = platform::parseJsonObject(req.body());
  Result<std::string> name =
      body ? platform::getString(*body, "name") : Result<std::string>(body.error());
  if (!name) {
    platform::logf("Error decoding create project request: {}", name.error().message);
    return core::sendErrorWithCORS("Invalid request body", 400);
  }
  if (name->empty()) return core::sendErrorWithCORS("name is required", 400);

  // This look-up also refuses a name that cannot be stored, a check createProject does not make
  // itself. It sees live projects only, so a deleted one of that name does not lead to the 409.
  Result<std::optional<int64_t>> existing = app.DB->exec([&](pqxx::nontransaction& tx) {
    return findLiveProjectByName(tx, *name, *user_id, std::nullopt);
  });
  if (!existing) {
    return fail500(fmt::format("Error checking project existence: {}", existing.error().message));
  }
  if (existing->has_value()) {
    return core::sendErrorWithCORS("Project with this name already exists", 409);
  }

  Result<int64_t> created =
      app.DB->exec([&](pqxx::nontransaction& tx) { return createProject(tx, *name, *user_id); });
  if (!created) return fail500(fmt::format("Error creating project: {}", created.error().message));

  refreshSuggestionsAfterCommit(app);
  Json out = Json::object();
  out["message"] = "Project created successfully";
  out["project_id"] = *created;
  out["project_name"] = *name;
  return core::jsonWithCORS(200, out);
}

Response getGroupSuggestionsHandler(core::App& app, const Request& req, core::UserId user_id) {
  std::vector<std::string> skipped;
  Result<std::vector<std::string>> names = app.DB->exec(
      [&](pqxx::nontransaction& tx) { return listGroupSuggestions(tx, *user_id, skipped); });
  if (!names) {
    return fail500(fmt::format("Error querying group suggestions: {}", names.error().message));
  }
  // Unusable names are logged and left out; they do not fail the request.
  for (const std::string& why : skipped) platform::logf("Error scanning group name: {}", why);
  OrderedJson out = OrderedJson::array();
  for (std::string& n : *names) out.push_back(std::move(n));
  return core::jsonWithCORS(200, out);
}

}  // namespace zentrik::journal
