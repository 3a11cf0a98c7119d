/*
 * Answers the HTTP requests that list, create, change and delete a user's test configurations and
 * the dictionary links that belong to them. Reads and the single-statement delete run through
 * `exec` on a nontransaction, while creating and updating touch both the configuration and its
 * links and so share one transaction. Inside a transaction the callback returns nullopt to succeed
 * or a finished response to fail, and the handler passes that response on. The form of an error
 * reply differs between handlers and even between steps of one handler, so each branch picks its
 * own reply helper.
 */
#include "vocabulary/config_handlers.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/json.h"
#include "platform/log.h"
#include "server/reply.h"
#include "vocabulary/config_store.h"
#include "vocabulary/dictionary_store.h"
#include "vocabulary/handler_support.h"
#include "vocabulary/records.h"
#include "vocabulary/request_reader.h"

namespace zentrik::vocabulary {
namespace {

using platform::Error;
using platform::Json;
using platform::OrderedJson;
using platform::Result;
using platform::Status;
using platform::http::Request;

constexpr const char* kWordsCountRequired = "Количество слов должно быть больше 0";

// Reads the body and requires a positive word count. Answers the refusal, or nullopt with `out`
// filled.
std::optional<Response> readConfig(const Request& req, ConfigRequest& out) {
  // `out` is assigned only after both checks pass, so a refused request leaves it as it was. The
  // limit is strict: 0 and -3 are refused, 1 is accepted. The card limit and the dictionary ids
  // are not checked here.
  Result<ConfigRequest> body = readConfigRequest(req.body());
  if (!body) return server::sendErrorWithCORS(body.error().message, 400);
  if (body->words_count <= 0) return server::sendErrorWithCORS(kWordsCountRequired, 400);
  out = std::move(*body);
  return std::nullopt;
}

// The links of a configuration in the order sent, through one prepared statement.
Status insertLinks(pqxx::transaction_base& tx, const std::string& config_id_text,
                   const std::vector<int64_t>& dictionary_ids) {
  // No dictionaries is a valid request: nothing is prepared and the result is success.
  if (dictionary_ids.empty()) return {};
  if (Status s = prepareInsertConfigLink(tx); !s) return s;
  for (int64_t dictionary_id : dictionary_ids) {
    // The first failure ends the loop with earlier links already inserted, so the caller must
    // treat it as a failure of its whole transaction. Repeated ids are not filtered and are sent
    // once for each time they appear.
    if (Status s = insertConfigLink(tx, config_id_text, dictionary_id); !s) return s;
  }
  return {};
}

// Whether the look-up names the caller: no row, an id the database cannot read and a row without
// owner all count as another owner's.
bool ownedBy(const Result<std::optional<int64_t>>& owner, int64_t user_id) {
  // The order matters, as each test guards the next dereference: first that the look-up succeeded,
  // then that it found an owner, then that the ids match.
  return owner && *owner && **owner == user_id;
}

}  // namespace

Response getConfigsHandler(server::App& app, const Request& req, server::UserId user_id) {
  Result<std::vector<Config>> configs =
      app.DB->exec([&](pqxx::nontransaction& tx) { return listConfigs(tx, *user_id); });
  if (!configs) return server::sendErrorWithCORS(configs.error().message, 500);
  return server::jsonWithCORS(200, toJsonArray(*configs));
}

Response addConfigHandler(server::App& app, const Request& req, server::UserId user_id) {
  ConfigRequest body;
  if (std::optional<Response> refused = readConfig(req, body)) return std::move(*refused);

  // Kept outside the callback, whose return value can only carry a failure. It is set after the
  // links are in, and read only when the transaction has succeeded.
  int64_t config_id = 0;
  std::optional<Response> failed = runInTransaction(
      *app.DB,
      [&](pqxx::work& tx) -> std::optional<Response> {
        Result<int64_t> id = insertConfig(tx, body.words_count, body.max_cards, *user_id);
        if (!id) return platform::http::plainTextError(500, id.error().message);
        if (Status s = insertLinks(tx, std::to_string(*id), body.dictionary_ids); !s) {
          return platform::http::plainTextError(500, s.error().message);
        }
        config_id = *id;
        return std::nullopt;
      },
      [](TxStep step, const Error& e) {
        // A transaction that could not begin is answered in a different form from one that failed
        // at a later step.
        if (step == TxStep::kBegin) return server::sendErrorWithCORS(e.message, 500);
        return platform::http::plainTextError(500, e.message);
      });
  if (failed) return std::move(*failed);

  Json out = Json::object();
  out["message"] = "Config created successfully";
  out["id"] = config_id;
  return jsonWithOriginOnly(200, out);
}

Response updateConfigHandler(server::App& app, const Request& req, server::UserId user_id) {
  // The owner check comes before the body is read, so a stranger learns nothing from a bad body.
  const std::string id_text(req.pathVar("id"));
  Result<std::optional<int64_t>> owner =
      app.DB->exec([&](pqxx::nontransaction& tx) { return configOwner(tx, id_text); });
  if (!ownedBy(owner, *user_id)) return server::sendErrorWithCORS("Config not found", 404);

  ConfigRequest body;
  if (std::optional<Response> refused = readConfig(req, body)) return std::move(*refused);

  std::optional<Response> failed = runInTransaction(
      *app.DB,
      [&](pqxx::work& tx) -> std::optional<Response> {
        // The statement is not given the user id, so ownership rests on the check made before the
        // body was read. That check ran separately, so the row may be gone by now; zero changed
        // rows then gives 404.
        Result<int64_t> changed = updateConfig(tx, id_text, body.words_count, body.max_cards);
        if (!changed) return plainTextErrorWithCORS(500, changed.error().message);
        if (*changed == 0) return plainTextErrorWithCORS(404, "Config not found");
        // Links are replaced as a whole, not compared. With 1 and 2 stored and 2 and 3 sent, both
        // old links go and two new ones are added. Deleting has to come first, or it would remove
        // the new links too. An empty list leaves the configuration with none.
        if (Status s = deleteConfigLinks(tx, id_text); !s) {
          return plainTextErrorWithCORS(500, s.error().message);
        }
        if (Status s = insertLinks(tx, id_text, body.dictionary_ids); !s) {
          return plainTextErrorWithCORS(500, s.error().message);
        }
        return std::nullopt;
      },
      [](TxStep, const Error& e) { return plainTextErrorWithCORS(500, e.message); });
  if (failed) return std::move(*failed);
  return server::messageWithCORS(200, "Config updated successfully");
}

Response deleteConfigHandler(server::App& app, const Request& req, server::UserId user_id) {
  const std::string id_text(req.pathVar("id"));
  // The user id goes into the delete itself, so no separate owner check is made. A count of 0
  // covers both a missing configuration and someone else's, and both answer 404.
  Result<int64_t> deleted =
      app.DB->exec([&](pqxx::nontransaction& tx) { return deleteConfig(tx, id_text, *user_id); });
  if (!deleted) return server::sendErrorWithCORS(deleted.error().message, 500);
  if (*deleted == 0) return server::sendErrorWithCORS("Config not found", 404);
  return server::messageWithCORS(200, "Config deleted successfully");
}

Response getConfigDictionariesHandler(server::App& app, const Request& req,
                                      server::UserId user_id) {
  const std::string id_text(req.pathVar("id"));
  // The callback builds the complete response, error replies included, so the outer result fails
  // only when `exec` itself does. A configuration without links still answers 200, with an empty
  // list.
  Result<Response> res = app.DB->exec([&](pqxx::nontransaction& tx) -> Response {
    if (!ownedBy(configOwner(tx, id_text), *user_id)) {
      return platform::http::plainTextError(404, "Config not found");
    }
    Result<std::vector<int64_t>> ids = configDictionaryIds(tx, id_text);
    if (!ids) return platform::http::plainTextError(500, ids.error().message);
    Json out = Json::object();
    out["dictionary_ids"] = *ids;
    return jsonWithOriginOnly(200, out);
  });
  // No connection for the look-up: it failed, which reads as "not found".
  if (!res) return platform::http::plainTextError(404, "Config not found");
  return std::move(*res);
}

Response getTestConfigsAndDictionariesHandler(server::App& app, const Request& req,
                                              server::UserId user_id) {
  platform::logf("getTestConfigsAndDictionariesHandler called, user: {}", *user_id);

  // Both lists are read in one `exec` call, and the first failure ends it, so the client gets both
  // lists or an error and never half an answer. `OrderedJson` keeps the keys in the order they are
  // added, configs before dictionaries.
  Result<OrderedJson> out = app.DB->exec([&](pqxx::nontransaction& tx) -> Result<OrderedJson> {
    Result<std::vector<Config>> configs = listConfigs(tx, *user_id);
    if (!configs) return std::move(configs).error();
    Result<std::vector<Dictionary>> dictionaries = listDictionaries(tx, *user_id);
    if (!dictionaries) return std::move(dictionaries).error();
    OrderedJson body = OrderedJson::object();
    body["configs"] = toJsonArray(*configs);
    body["dictionaries"] = toJsonArray(*dictionaries);
    return body;
  });
  if (!out) return plainTextErrorWithCORS(500, out.error().message);
  return server::jsonWithCORS(200, *out);
}

}  // namespace zentrik::vocabulary
