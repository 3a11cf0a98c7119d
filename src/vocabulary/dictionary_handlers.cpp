/*
 * Serves the list, add, rename and delete routes for dictionaries, each turning the outcome of its
 * store calls into an HTTP answer. Adding and renaming pass the body through readName first, so a
 * refused body never reaches the database. Listing, adding and renaming work on a
 * pqxx::nontransaction, while deleting looks up the owner first and then removes everything in one
 * runInTransaction call. Error formats differ by route, plain text or the server's CORS error, so
 * a failure branch cannot be copied from one handler to another unchanged.
 */
#include "vocabulary/dictionary_handlers.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/json.h"
#include "platform/log.h"
#include "server/reply.h"
#include "vocabulary/dictionary_store.h"
#include "vocabulary/handler_support.h"
#include "vocabulary/records.h"
#include "vocabulary/request_reader.h"

namespace zentrik::vocabulary {
namespace {

using platform::Error;
using platform::Json;
using platform::Result;
using platform::Status;
using platform::http::Request;

constexpr const char* kNameRequired = "Имя словаря обязательно";

// Reads the body and requires a name; the name is not trimmed, so blanks are a name. Answers the
// refusal, or nullopt with `out` filled.
std::optional<Response> readName(const Request& req, DictionaryRequest& out) {
  Result<DictionaryRequest> body = readDictionaryRequest(req.body());
  if (!body) return server::sendErrorWithCORS(body.error().message, 400);
  // A missing or null name leaves the field at its empty default, so {} is refused here just like
  // {"name":""}.
  if (body->name.empty()) return server::sendErrorWithCORS(kNameRequired, 400);
  // Filled only after both checks, so a refusal leaves `out` untouched.
  out = std::move(*body);
  return std::nullopt;
}

}  // namespace

Response getDictionariesHandler(server::App& app, const Request& req, server::UserId user_id) {
  Result<std::vector<Dictionary>> dictionaries =
      app.DB->exec([&](pqxx::nontransaction& tx) { return listDictionaries(tx, *user_id); });
  if (!dictionaries) return server::sendErrorWithCORS(dictionaries.error().message, 500);
  // A caller without dictionaries gets 200 with an empty array, not an error.
  return server::jsonWithCORS(200, toJsonArray(*dictionaries));
}

Response addDictionaryHandler(server::App& app, const Request& req, server::UserId user_id) {
  DictionaryRequest body;
  if (std::optional<Response> refused = readName(req, body)) return std::move(*refused);

  Result<int64_t> id = app.DB->exec(
      [&](pqxx::nontransaction& tx) { return insertDictionary(tx, body.name, *user_id); });
  if (!id) return platform::http::plainTextError(500, id.error().message);

  // The name is echoed from the decoded body, not read back from the new row; only the id comes
  // from the database.
  Json out = Json::object();
  out["id"] = *id;
  out["name"] = body.name;
  return jsonWithOriginOnly(200, out);
}

Response updateDictionaryHandler(server::App& app, const Request& req, server::UserId user_id) {
  DictionaryRequest body;
  if (std::optional<Response> refused = readName(req, body)) return std::move(*refused);

  const std::string id_text(req.pathVar("id"));
  Result<int64_t> changed = app.DB->exec(
      [&](pqxx::nontransaction& tx) { return renameDictionary(tx, id_text, body.name, *user_id); });
  // An id the database cannot read as an integer, such as "abc", fails the statement and ends here
  // as 500, while the delete route answers 404 for it.
  if (!changed) return plainTextErrorWithCORS(500, changed.error().message);
  // The update is limited to the caller's id, so a missing dictionary and another user's one both
  // change 0 rows and look the same to the client.
  if (*changed == 0) return plainTextErrorWithCORS(404, "Dictionary not found");
  return server::messageWithCORS(200, "Dictionary updated successfully");
}

Response deleteDictionaryHandler(server::App& app, const Request& req, server::UserId user_id) {
  // Only the literal "0" is refused; "00" goes on and is simply not found.
  const std::string id_text(req.pathVar("id"));
  if (id_text == "0") return server::sendErrorWithCORS("Cannot delete default dictionary", 400);

  // The three deletes below take only the dictionary id, not the user, so this look-up is what
  // confines them to the caller's own data. It must stay ahead of them.
  Result<std::optional<int64_t>> owner =
      app.DB->exec([&](pqxx::nontransaction& tx) { return dictionaryOwner(tx, id_text); });
  // Whatever keeps the look-up from naming the caller (no row, an id the database cannot read, a
  // row without owner, another owner) is "not found".
  if (!owner || !*owner || **owner != *user_id) {
    return server::sendErrorWithCORS("Dictionary not found", 404);
  }

  std::optional<Response> failed = runInTransaction(
      *app.DB,
      [&](pqxx::work& tx) -> std::optional<Response> {
        if (Status s = deleteDictionaryWords(tx, id_text); !s) {
          return server::sendErrorWithCORS(s.error().message, 500);
        }
        if (Status s = deleteDictionaryLinks(tx, id_text); !s) {
          return server::sendErrorWithCORS(s.error().message, 500);
        }
        Result<int64_t> deleted = deleteDictionaryRow(tx, id_text);
        if (!deleted) return server::sendErrorWithCORS(deleted.error().message, 500);
        // The row can vanish between the owner look-up and this point, for example through a
        // second delete request. Answering 404 here also rolls back the word and link deletes
        // above.
        if (*deleted == 0) return server::sendErrorWithCORS("Dictionary not found", 404);
        return std::nullopt;
      },
      [](TxStep, const Error& e) { return server::sendErrorWithCORS(e.message, 500); });
  if (failed) return std::move(*failed);
  return server::messageWithCORS(
      200,
      "Dictionary deleted successfully. All words and configuration associations have been "
      "deleted.");
}

}  // namespace zentrik::vocabulary
