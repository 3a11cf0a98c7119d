/*
 * Serves the HTTP routes of the Fitbit connection: connecting, status, disconnecting, binding
 * tasks, syncing and daily figures. Connecting takes two requests: the first returns a consent URL
 * carrying a signed state, and the callback turns that state back into a user id, trades the code
 * for tokens and stores them encrypted. The three bindings routes share updateBindings and differ
 * only in a constant table. Handlers keep no state of their own; what lasts goes through app.DB.
 * Failures on the JSON routes answer with an error status, while the callback, which a browser
 * opens directly, always answers with a redirect.
 */
#include "integrations/fitbit_handlers.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "integrations/fitbit_client.h"
#include "integrations/fitbit_store.h"
#include "integrations/fitbit_sync.h"
#include "integrations/oauth.h"
#include "integrations/token_cipher.h"
#include "platform/db/pool.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/time.h"
#include "server/config.h"
#include "server/reply.h"

namespace zentrik::integrations {
namespace {

using platform::Json;
using platform::logf;
using platform::Result;
using platform::Status;
using platform::http::Request;
using platform::http::Response;

constexpr std::string_view kIntegration = "fitbit";
// Goals shown when the day has no row or its stored goal is 0; they are filled in for the answer
// and not written back.
constexpr int64_t kDefaultStepsGoal = 10000;
constexpr int64_t kDefaultFloorsGoal = 10;

// Writes an unset id as an explicit null, so the status answer has all six keys whether or not
// they are bound.
Json nullable(const std::optional<int64_t>& id) { return id ? Json(*id) : Json(nullptr); }

Json bindingsJson(const FitbitBindings& b) {
  return Json{{"steps_task_id", nullable(b.steps_task_id)},
              {"floors_task_id", nullable(b.floors_task_id)},
              {"steps_goal_task_id", nullable(b.steps_goal_task_id)},
              {"steps_goal_subtask_id", nullable(b.steps_goal_subtask_id)},
              {"floors_goal_task_id", nullable(b.floors_goal_task_id)},
              {"floors_goal_subtask_id", nullable(b.floors_goal_subtask_id)}};
}

// The three bindings routes differ only in their keys, their texts and the columns they write.
struct TaskKey {
  const char* name;
  // A pointer to member lets one loop fill and check any binding: `given.*k.field` is the member
  // this key stands for.
  std::optional<int64_t> FitbitBindings::*field;
};
struct SubtaskKey {
  const char* name;
  std::optional<int64_t> FitbitBindings::*field;
  // Where the parent task's id is found. It is read from the same request and not from the stored
  // row, so a client sending a subtask must send its task again too.
  std::optional<int64_t> FitbitBindings::*parent;
};
struct BindingsRoute {
  // Has to match the keys below. Members of `given` that the route does not read stay empty, and
  // this value tells the update which ones the request is about.
  BindingColumns columns;
  std::vector<TaskKey> tasks;        // in validation order
  std::vector<SubtaskKey> subtasks;  // validated after every task key
  bool names_ids;                    // messages carry the ids (the route of all six)
  const char* log_prefix;
  const char* success;
};

// The order of the keys decides which error a client sees: with both steps_task_id and
// floors_task_id bad, only the first is reported.
const BindingsRoute kAllBindings{
    BindingColumns::kAll,
    {{"steps_task_id", &FitbitBindings::steps_task_id},
     {"floors_task_id", &FitbitBindings::floors_task_id},
     {"steps_goal_task_id", &FitbitBindings::steps_goal_task_id},
     {"floors_goal_task_id", &FitbitBindings::floors_goal_task_id}},
    {{"steps_goal_subtask_id", &FitbitBindings::steps_goal_subtask_id,
      &FitbitBindings::steps_goal_task_id},
     {"floors_goal_subtask_id", &FitbitBindings::floors_goal_subtask_id,
      &FitbitBindings::floors_goal_task_id}},
    true,
    "Fitbit update bindings: DB error: ",
    "Bindings updated"};

// Leaves the floors keys out, so floors members in the body are neither read nor checked here. A
// body with steps_task_id 5 and floors_task_id 9 has only task 5 looked up.
const BindingsRoute kStepsBindings{
    BindingColumns::kSteps,
    {{"steps_task_id", &FitbitBindings::steps_task_id},
     {"steps_goal_task_id", &FitbitBindings::steps_goal_task_id}},
    {{"steps_goal_subtask_id", &FitbitBindings::steps_goal_subtask_id,
      &FitbitBindings::steps_goal_task_id}},
    false,
    "Fitbit update steps bindings: ",
    "Steps bindings updated"};

const BindingsRoute kFloorsBindings{
    BindingColumns::kFloors,
    {{"floors_task_id", &FitbitBindings::floors_task_id},
     {"floors_goal_task_id", &FitbitBindings::floors_goal_task_id}},
    {{"floors_goal_subtask_id", &FitbitBindings::floors_goal_subtask_id,
      &FitbitBindings::floors_goal_task_id}},
    false,
    "Fitbit update floors bindings: ",
    "Floors bindings updated"};

// Works in three stages: read every key of the route, check the ids against the database, then
// write them with one update. Since the write comes last, a refused request leaves the stored
// bindings as they were. `route` must list each subtask's parent among its task keys, or the
// parent would never be filled in.
Response updateBindings(server::App& app, const Request& req, server::UserId user_id,
                        const BindingsRoute& route) {
  Result<platform::OrderedJson> body = platform::parseJsonObject(req.body());
  if (!body) return server::sendErrorWithCORS("Invalid request body", 400);
  FitbitBindings given;
  // Returns false when the value cannot be read as an optional integer. An empty result is a valid
  // answer and is copied into `given` as empty.
  auto read = [&](const char* name, std::optional<int64_t> FitbitBindings::*field) {
    Result<std::optional<int64_t>> v = platform::getOptionalInt64(*body, name);
    if (!v) return false;
    given.*field = *v;
    return true;
  };
  // All keys are read before the first query, so a malformed last key is refused without touching
  // the database.
  for (const TaskKey& k : route.tasks) {
    if (!read(k.name, k.field)) return server::sendErrorWithCORS("Invalid request body", 400);
  }
  for (const SubtaskKey& k : route.subtasks) {
    if (!read(k.name, k.field)) return server::sendErrorWithCORS("Invalid request body", 400);
  }

  // A failed check query refuses the binding just as a missing task does.
  for (const TaskKey& k : route.tasks) {
    const std::optional<int64_t>& id = given.*k.field;
    // An empty id names no task, so there is nothing to look up and the key passes.
    if (!id) continue;
    Result<bool> live =
        app.DB->exec([&](pqxx::nontransaction& tx) { return isLiveTaskOfUser(tx, *id, *user_id); });
    if (!live || !*live) {
      // For steps_task_id 42 the route of all six answers "steps_task_id: task 42 not found", the
      // narrower routes "steps_task_id: task not found".
      return server::sendErrorWithCORS(route.names_ids
                                           ? fmt::format("{}: task {} not found", k.name, *id)
                                           : fmt::format("{}: task not found", k.name),
                                       400);
    }
  }
  for (const SubtaskKey& k : route.subtasks) {
    const std::optional<int64_t>& id = given.*k.field;
    if (!id) continue;
    const std::optional<int64_t>& parent = given.*k.parent;
    // A subtask is only meaningful under its task: steps_goal_subtask_id 7 sent without
    // steps_goal_task_id is refused here, before any query for it.
    if (!parent) {
      return server::sendErrorWithCORS(fmt::format("{}: parent task is required", k.name), 400);
    }
    // The parent has already passed the task loop above, so this query adds the link between the
    // two: the subtask must belong to that very task as well as to the user.
    Result<bool> child = app.DB->exec(
        [&](pqxx::nontransaction& tx) { return isLiveSubtaskOfUser(tx, *id, *parent, *user_id); });
    if (!child || !*child) {
      return server::sendErrorWithCORS(
          route.names_ids
              ? fmt::format("{}: subtask {} is not a child of task {}", k.name, *id, *parent)
              : fmt::format("{}: subtask not found", k.name),
          400);
    }
  }

  // The bindings live in the connection row: without one there is nowhere to keep them, and
  // telling success would hide that nothing was stored.
  Result<bool> updated = app.DB->exec([&](pqxx::nontransaction& tx) {
    return updateFitbitBindings(tx, *user_id, route.columns, given);
  });
  // Two outcomes are told apart: an error means the update could not run and gives 500, while a
  // false value means that no connection row was there to update and gives 400.
  if (!updated) {
    logf("{}{}", route.log_prefix, updated.error().message);
    return server::sendErrorWithCORS("Failed to update bindings: " + updated.error().message, 500);
  }
  if (!*updated) return server::sendErrorWithCORS("Fitbit is not connected", 400);
  return server::jsonWithCORS(200, Json{{"success", true}, {"message", route.success}});
}

Json countJson(int64_t value, int64_t goal) { return Json{{"value", value}, {"goal", goal}}; }

}  // namespace

// Answers with the consent URL as JSON and leaves opening it to the client. Nothing is stored at
// this point, so a user who abandons the consent page leaves no trace in the database.
Response fitbitOAuthConnectHandler(server::App& app, const Request& req, server::UserId user_id) {
  const std::string& client_id = app.config.fitbit_client_id;
  if (client_id.empty() || app.config.fitbit_client_secret.empty()) {
    return server::sendErrorWithCORS("FITBIT_CLIENT_ID and FITBIT_CLIENT_SECRET must be configured",
                                     500);
  }
  // The callback handler computes this address again from the same setting and path. Changing one
  // side alone would make Fitbit refuse the exchange, because the two addresses must be equal.
  const std::string callback = oauthCallbackURL(app.config, kFitbitCallbackPath);
  if (callback.empty()) {
    return server::sendErrorWithCORS("WEBHOOK_BASE_URL must be configured", 500);
  }

  // The state carries the user id through the browser's round trip, and its type keeps it from
  // passing as an access token, which is signed with the same secret.
  Result<std::string> state = generateOAuthState(*user_id, app.jwtSecret, kFitbitOAuthStateType);
  if (!state) {
    logf("Fitbit OAuth: failed to generate state: {}", state.error().message);
    return server::sendErrorWithCORS("Failed to generate OAuth state", 500);
  }
  const std::string auth_url = fitbitAuthorizeURL(app.config, client_id, callback, *state);
  logf("Fitbit OAuth: returning auth URL for user_id={}", *user_id);
  return server::jsonWithCORS(200, Json{{"auth_url", auth_url}});
}

// Takes no signed-in user: the account comes solely from the state. Each failure is logged in
// detail, but the browser gets just a short code such as "no_code" in the redirect.
Response fitbitOAuthCallbackHandler(server::App& app, const Request& req) {
  const std::string& base_url = app.config.webhook_base_url;
  const std::string& client_id = app.config.fitbit_client_id;
  const std::string& client_secret = app.config.fitbit_client_secret;
  // The query holds the authorization code and the state token, so only the path is logged.
  logf("Fitbit OAuth callback: received request, URL={}", req.path());
  logf(
      "Fitbit OAuth callback: WEBHOOK_BASE_URL={}, FITBIT_CLIENT_ID set={}, "
      "FITBIT_CLIENT_SECRET set={}",
      base_url, !client_id.empty(), !client_secret.empty());
  if (client_id.empty() || client_secret.empty() || base_url.empty()) {
    logf("Fitbit OAuth: missing configuration (clientID={}, clientSecret={}, baseURL={})",
         !client_id.empty(), !client_secret.empty(), !base_url.empty());
    return integrationRedirect(app.config, kIntegration, "config_error");
  }

  const std::string callback = oauthCallbackURL(app.config, kFitbitCallbackPath);
  logf("Fitbit OAuth callback: redirectURI={}", callback);
  const std::string_view state = req.query("state");
  // Comes before the code is looked at, so nothing is exchanged or stored unless the state proves
  // which user began the connection.
  Result<int64_t> user_id = validateOAuthState(state, app.jwtSecret, kFitbitOAuthStateType);
  if (!user_id) {
    logf("Fitbit OAuth: invalid state: {} (state length={})", user_id.error().message,
         state.size());
    return integrationRedirect(app.config, kIntegration, "invalid_state");
  }
  logf("Fitbit OAuth callback: validated state, user_id={}", *user_id);

  // When the user declines, OAuth sends back `error` in place of `code`, so an empty code is an
  // ordinary outcome and the reason is logged.
  const std::string code(req.query("code"));
  if (code.empty()) {
    logf("Fitbit OAuth: no code in callback, error={}, error_description={}", req.query("error"),
         req.query("error_description"));
    return integrationRedirect(app.config, kIntegration, "no_code");
  }

  logf("Fitbit OAuth callback: got code, exchanging for tokens...");
  // An authorization code works once. If a later step of this handler fails, reloading the page
  // cannot help and the user has to start again from the connect route.
  Result<FitbitTokens> tokens =
      exchangeFitbitCodeForToken(app.config, code, callback, client_id, client_secret);
  if (!tokens) {
    logf("Fitbit OAuth: token exchange failed for user_id={}: {}", *user_id,
         tokens.error().message);
    return integrationRedirect(app.config, kIntegration, "token_exchange_failed");
  }
  logf("Fitbit OAuth callback: token exchange successful, expiresIn={}", tokens->expires_in);

  // Fetched before anything is stored, because the status route treats a row without a Fitbit id
  // as not connected.
  Result<std::string> fitbit_user_id = getFitbitUserInfo(app.config, tokens->access_token);
  if (!fitbit_user_id) {
    logf("Fitbit OAuth: get user info failed for user_id={}: {}", *user_id,
         fitbit_user_id.error().message);
    return integrationRedirect(app.config, kIntegration, "user_info_failed");
  }

  logf("Fitbit OAuth: user_id={} connected fitbit_user_id={}", *user_id, *fitbit_user_id);
  // Turns the lifetime into a point in time: 28,800 seconds become eight hours from now. The range
  // check in requestTokens keeps this addition from overflowing.
  const platform::Instant expires_at = platform::now() + std::chrono::seconds(tokens->expires_in);
  Result<std::string> sealed_access = encryptToken(app, tokens->access_token);
  // If the access token could not be encrypted, this takes over its error. The single test below
  // therefore covers both, and past it both values can be dereferenced.
  Result<std::string> sealed_refresh =
      sealed_access ? encryptToken(app, tokens->refresh_token) : sealed_access;
  if (!sealed_refresh) {
    logf("Fitbit OAuth: DB error for user_id={}: cannot encrypt tokens: {}", *user_id,
         sealed_refresh.error().message);
    return integrationRedirect(app.config, kIntegration, "db_error");
  }
  // Both tokens, the Fitbit id and the expiry go in with one call, so a new access token is not
  // stored apart from the refresh token issued with it. Only the encrypted forms are handed over.
  Status stored = app.DB->exec([&](pqxx::nontransaction& tx) {
    return upsertFitbitIntegration(tx, *user_id, *fitbit_user_id, *sealed_access, *sealed_refresh,
                                   expires_at);
  });
  if (!stored) {
    logf("Fitbit OAuth: DB error for user_id={}: {}", *user_id, stored.error().message);
    return integrationRedirect(app.config, kIntegration, "db_error");
  }
  logf("Fitbit OAuth: successfully saved integration for user_id={}, redirecting to {}", *user_id,
       base_url + "/?integration=fitbit&status=connected");
  // With no error code given, the redirect reports success.
  return integrationRedirect(app.config, kIntegration);
}

Response getFitbitStatusHandler(server::App& app, const Request& req, server::UserId user_id) {
  Result<std::optional<FitbitStatusRow>> row =
      app.DB->exec([&](pqxx::nontransaction& tx) { return selectFitbitStatus(tx, *user_id); });
  if (!row) return server::sendErrorWithCORS("Failed to get status: " + row.error().message, 500);
  // Having no row and having a row without a Fitbit id give the same answer. The row is tested
  // first because the second test dereferences it.
  if (!*row || !(*row)->fitbit_user_id) {
    return server::jsonWithCORS(200, Json{{"connected", false}});
  }
  return server::jsonWithCORS(
      200, Json{{"connected", true}, {"bindings", bindingsJson((*row)->bindings)}});
}

Response fitbitDisconnectHandler(server::App& app, const Request& req, server::UserId user_id) {
  Status deleted =
      app.DB->exec([&](pqxx::nontransaction& tx) { return deleteFitbitIntegration(tx, *user_id); });
  if (!deleted) {
    logf("Fitbit disconnect: DB error: {}", deleted.error().message);
    return server::sendErrorWithCORS("Failed to disconnect: " + deleted.error().message, 500);
  }
  logf("Fitbit disconnected for user_id={}", *user_id);
  return server::jsonWithCORS(200, Json{{"success", true}, {"message", "Fitbit disconnected"}});
}

Response updateFitbitBindingsHandler(server::App& app, const Request& req, server::UserId user_id) {
  return updateBindings(app, req, user_id, kAllBindings);
}

Response updateFitbitStepsBindingsHandler(server::App& app, const Request& req,
                                          server::UserId user_id) {
  return updateBindings(app, req, user_id, kStepsBindings);
}

Response updateFitbitFloorsBindingsHandler(server::App& app, const Request& req,
                                           server::UserId user_id) {
  return updateBindings(app, req, user_id, kFloorsBindings);
}

// Runs the sync within the request, so the client waits for it and learns its result. The time is
// passed in the sync's own zone because the zone decides the calendar day: 23:30 UTC is already
// tomorrow at UTC+3.
Response fitbitSyncHandler(server::App& app, const Request& req, server::UserId user_id) {
  Status synced = syncFitbitData(app, *user_id, platform::nowIn(fitbitSyncZone()));
  if (!synced) {
    logf("Fitbit sync error: {}", synced.error().message);
    return server::sendErrorWithCORS("Sync failed: " + synced.error().message, 500);
  }
  return server::jsonWithCORS(200,
                              Json{{"success", true}, {"message", "Data synced successfully"}});
}

Response getFitbitStatsHandler(server::App& app, const Request& req, server::UserId user_id) {
  std::string day(req.query("date"));
  // An empty `date` counts as a missing one and means today in the server's zone. The chosen day
  // is used for the query and repeated in the answer, so the client can see which day it got.
  if (day.empty()) {
    day = platform::formatDate(platform::now(), server::zoneOrUtc());
  }
  // A NUL byte would cut the parameter short and match another day than the one answered.
  Result<std::optional<FitbitDayStats>> row =
      platform::db::checkStorableText(day)
          ? app.DB->exec(
                [&](pqxx::nontransaction& tx) { return selectFitbitDailyStats(tx, *user_id, day); })
          : Result<std::optional<FitbitDayStats>>(platform::db::checkStorableText(day).error());
  if (!row) return server::sendErrorWithCORS("Failed to get stats: " + row.error().message, 500);

  FitbitDayStats stats{0, 0, 0, 0};
  // A day without a row is not an error: the zeros stay, and steps are answered as value 0 with
  // goal 10000.
  if (*row) stats = **row;
  // A stored goal of 0 means none was set: 8000 is answered as 8000, but 0 becomes 10000, which
  // also keeps a client from dividing by zero when it shows progress.
  const int64_t goal_steps = stats.goal_steps != 0 ? stats.goal_steps : kDefaultStepsGoal;
  const int64_t goal_floors = stats.goal_floors != 0 ? stats.goal_floors : kDefaultFloorsGoal;
  return server::jsonWithCORS(200, Json{{"date", day},
                                        {"steps", countJson(stats.steps, goal_steps)},
                                        {"floors", countJson(stats.floors, goal_floors)}});
}

}  // namespace zentrik::integrations
