/*
 * Answers the HTTP requests that list, add, delete and reset words, turning the results of the
 * store functions into JSON replies or error statuses. Listing and the two single-word actions run
 * on a nontransaction, where each statement takes effect by itself, while adding a batch runs
 * inside runInTransaction. Deleting and resetting share onOwnWord, which parses the id and checks
 * the owner before the action's own lambda runs. Inside the lambdas a failed store call is logged
 * and becomes a finished Response, so the code after them has only pool or transaction errors left
 * to handle.
 */
#include "vocabulary/word_handlers.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/json.h"
#include "platform/log.h"
#include "platform/numbers.h"
#include "server/reply.h"
#include "vocabulary/dictionary_store.h"
#include "vocabulary/handler_support.h"
#include "vocabulary/records.h"
#include "vocabulary/request_reader.h"
#include "vocabulary/word_store.h"

namespace zentrik::vocabulary {
namespace {

using platform::Error;
using platform::Json;
using platform::Result;
using platform::Status;
using platform::http::Request;

// The name of the dictionary made for a user's first batch when the user has none.
constexpr const char* kDefaultDictionaryName = "Все слова";

Response fail500(std::string_view text) { return server::sendErrorWithCORS(text, 500); }

// Looks up the word and answers the refusal when it is not the caller's; nullopt lets the work go
// on. Ownership of a single word goes by the user recorded on the word.
std::optional<Response> refuseUnlessOwnWord(pqxx::transaction_base& tx, int64_t word_id,
                                            int64_t user_id) {
  // The result has two layers: an error means the lookup failed and gives 500, while an empty
  // optional means no owner was found. wordOwner also answers empty for an id that the column
  // cannot hold, so such an id ends as 404 and not as a database error.
  Result<std::optional<int64_t>> owner = wordOwner(tx, word_id);
  if (!owner) {
    platform::logf("Error checking word ownership: {}", owner.error().message);
    return fail500(owner.error().message);
  }
  // Another user's word is "not found" rather than forbidden, so ids do not reveal other users.
  if (!*owner || **owner != user_id) return server::sendErrorWithCORS("Word not found", 404);
  return std::nullopt;
}

// The shared path of deleting and resetting: id, caller, ownership, then `work`.
template <typename Work>
Response onOwnWord(server::App& app, const Request& req, server::UserId user_id, Work work) {
  // Only text that is no 64-bit number is a 400. A number that parses but names no word goes on to
  // the ownership check and becomes a 404 there.
  std::optional<int64_t> word_id = platform::parseInt64(req.pathVar("id"));
  if (!word_id) return server::sendErrorWithCORS("Invalid word ID", 400);

  // The ownership check and the work are separate statements with no transaction around them, so
  // the word can disappear in between. The work must cope with that, as deleteWordHandler does by
  // looking at the number of rows deleted.
  Result<Response> res = app.DB->exec([&](pqxx::nontransaction& tx) -> Response {
    if (std::optional<Response> refused = refuseUnlessOwnWord(tx, *word_id, *user_id)) {
      return std::move(*refused);
    }
    return work(tx, *word_id, *user_id);
  });
  // Refusals and store failures are already Responses inside a successful result, so an error here
  // comes from exec itself.
  if (!res) {
    platform::logf("Error checking word ownership: {}", res.error().message);
    return fail500(res.error().message);
  }
  return std::move(*res);
}

}  // namespace

Response getWordsHandler(server::App& app, const Request& req, server::UserId user_id) {
  // A key that is not a number filters nothing: the list covers all the caller's dictionaries.
  std::optional<int64_t> dictionary_id = platform::parseInt64(req.query("dictionary_id"));
  // Each word goes from its row straight into the body; a failure drops what was written.
  std::string body;
  platform::JsonWriter out(body);
  // Opened before the query runs, so a user without words gets an empty array.
  out.beginArray();
  Status read = app.DB->exec([&](pqxx::nontransaction& tx) {
    return eachWord(tx, *user_id, dictionary_id, [&](const Word& w) { writeWord(out, w); });
  });
  if (!read) return fail500(read.error().message);
  out.endArray();
  body += '\n';
  return server::jsonTextWithCORS(200, std::move(body));
}

Response addWordsHandler(server::App& app, const Request& req, server::UserId user_id) {
  // The body is read before a transaction is opened, so a malformed request costs no database
  // work.
  Result<WordsRequest> body = readWordsRequest(req.body());
  if (!body) {
    platform::logf("Error decoding addWords request: {}", body.error().message);
    return server::sendErrorWithCORS(body.error().message, 400);
  }
  const std::vector<WordRequest>& words = body->words;
  platform::logf("addWords: user_id={}, words_count={}", *user_id, words.size());

  // Kept outside the lambda, which can return only a refusal. It is read after runInTransaction
  // has reported no failure.
  size_t added = 0;
  // A Response returned from the first lambda takes the place of the success message; nullopt
  // means that every word was inserted. The second lambda builds the reply when a step of the
  // transaction itself fails.
  std::optional<Response> failed = runInTransaction(
      *app.DB,
      [&](pqxx::work& tx) -> std::optional<Response> {
        // Looked up for every batch, even one whose words all name their dictionary, so a user's
        // first batch always leaves a default dictionary behind.
        Result<std::optional<int64_t>> found = findDefaultDictionary(tx, *user_id);
        if (!found) {
          platform::logf("Error finding default dictionary: {}", found.error().message);
          return fail500(found.error().message);
        }
        int64_t default_id = 0;
        // `*found` is the optional and `**found` the id in it. Having no dictionary is a normal
        // answer here, not an error, and leads to creating one.
        if (*found) {
          default_id = **found;
          platform::logf("Using default dictionary id={} for user_id={}", default_id, *user_id);
        } else {
          platform::logf("Creating default dictionary for user_id={}", *user_id);
          // Inserted on the same transaction as the words, so their rows can refer to the new id
          // before anything is committed.
          Result<int64_t> created = insertDictionary(tx, kDefaultDictionaryName, *user_id);
          if (!created) {
            platform::logf("Error creating default dictionary: {}", created.error().message);
            return fail500(created.error().message);
          }
          default_id = *created;
          platform::logf("Created default dictionary id={} for user_id={}", default_id, *user_id);
        }

        // Prepared once for the whole batch; insertWord then runs the statement by its name for
        // each word and fails without this step.
        if (Status s = prepareInsertWord(tx); !s) {
          platform::logf("Error preparing insert statement: {}", s.error().message);
          return fail500(s.error().message);
        }

        // The first word that is refused or fails ends the loop with its reply, and later words
        // are not looked at. The index in the log lines counts from 0.
        for (size_t i = 0; i < words.size(); ++i) {
          const WordRequest& word = words[i];
          int64_t dictionary_id = default_id;
          // Only a dictionary named by the request needs an ownership check. The default one was
          // either found by the caller's user id or has just been created for the caller.
          if (word.dictionary_id) {
            dictionary_id = *word.dictionary_id;
            Result<std::optional<int64_t>> owner = dictionaryOwner(tx, dictionary_id);
            if (!owner) {
              platform::logf("Error checking dictionary ownership: {}", owner.error().message);
              return fail500(owner.error().message);
            }
            // Must come before the comparison below, which reads the id inside the optional. A
            // missing dictionary is a fault of the request and gives 400, where a failed lookup
            // gives 500.
            if (!*owner) {
              platform::logf("Dictionary {} not found for word {}", dictionary_id, i);
              return server::sendErrorWithCORS(
                  fmt::format("Dictionary {} not found", dictionary_id), 400);
            }
            if (**owner != *user_id) {
              platform::logf("Dictionary {} belongs to user {}, but request from user {}",
                             dictionary_id, **owner, *user_id);
              return server::sendErrorWithCORS(
                  fmt::format("Dictionary {} does not belong to user", dictionary_id), 403);
            }
          }
          Result<int64_t> id = insertWord(tx, word, dictionary_id, *user_id);
          if (!id) {
            platform::logf("Error inserting word {} (name='{}', dict_id={}, user_id={}): {}", i,
                           word.name, dictionary_id, *user_id, id.error().message);
            return fail500(id.error().message);
          }
          platform::logf("Successfully added word id={}: name='{}', dict_id={}", *id, word.name,
                         dictionary_id);
          ++added;
        }
        return std::nullopt;
      },
      [&](TxStep step, const Error& e) {
        // Only failures to begin or commit are logged here, but the client gets a 500 whichever
        // step is reported.
        if (step == TxStep::kBegin) platform::logf("Error beginning transaction: {}", e.message);
        if (step == TxStep::kCommit) platform::logf("Error committing transaction: {}", e.message);
        return fail500(e.message);
      });
  if (failed) return std::move(*failed);

  platform::logf("Successfully added {} words for user_id={}", added, *user_id);
  Json out = Json::object();
  out["message"] = fmt::format("Added {} words", added);
  // Each pass of the loop either counts its word or returns, so on success this equals the size of
  // the batch: three words sent give 3.
  out["added"] = added;
  return server::jsonWithCORS(200, out);
}

Response deleteWordHandler(server::App& app, const Request& req, server::UserId user_id) {
  // The lambda leaves its user id unnamed because onOwnWord has already compared it with the
  // word's owner.
  return onOwnWord(app, req, user_id, [](pqxx::transaction_base& tx, int64_t word_id, int64_t) {
    Result<int64_t> deleted = deleteWord(tx, word_id);
    if (!deleted) {
      platform::logf("Error deleting word: {}", deleted.error().message);
      return fail500(deleted.error().message);
    }
    // The word existed at the ownership check, so zero rows means it was removed since then; the
    // client sees the same 404 as for an unknown id.
    if (*deleted == 0) return server::sendErrorWithCORS("Word not found", 404);
    return server::messageWithCORS(200, "Word deleted successfully");
  });
}

Response resetWordProgressHandler(server::App& app, const Request& req, server::UserId user_id) {
  return onOwnWord(app, req, user_id,
                   [](pqxx::transaction_base& tx, int64_t word_id, int64_t user_id) {
                     // Only the caller's row is zeroed; a word never tested keeps having none.
                     if (Status s = resetWordProgress(tx, word_id, user_id); !s) {
                       platform::logf("Error resetting word progress: {}", s.error().message);
                       return fail500(s.error().message);
                     }
                     return server::messageWithCORS(200, "Word progress reset successfully");
                   });
}

}  // namespace zentrik::vocabulary
