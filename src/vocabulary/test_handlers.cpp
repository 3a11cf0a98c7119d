/*
 * Covers both ends of a vocabulary test: handing out its words and storing its results.
 * getTestWordsHandler checks the configuration id, reads the word count under the caller's user id
 * and lets selectTestWords fill the list group by group. updateTestProgressHandler decodes the
 * body before it opens a transaction, then writes the updates in body order, and the first failure
 * undoes them all. Failures inside the database callbacks are turned into answers on the spot, so
 * the code after them handles only what escaped.
 */
#include "vocabulary/test_handlers.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/json.h"
#include "platform/log.h"
#include "platform/numbers.h"
#include "server/reply.h"
#include "vocabulary/config_store.h"
#include "vocabulary/handler_support.h"
#include "vocabulary/records.h"
#include "vocabulary/request_reader.h"
#include "vocabulary/test_selection.h"
#include "vocabulary/test_store.h"

namespace zentrik::vocabulary {
namespace {

using platform::Error;
using platform::Result;
using platform::Status;
using platform::http::Request;

// The test's words group after group, each group leaving out the words already chosen. Answers
// the failure, or nullopt with `out` filled.
std::optional<Error> selectTestWords(pqxx::transaction_base& tx, int64_t user_id, int64_t config_id,
                                     int64_t words_count, std::vector<Word>& out) {
  // This look-up takes no user id, so the caller must already have established that the
  // configuration belongs to the user; getTestWordsHandler does so through configWordsCount.
  Result<std::vector<int64_t>> dictionary_ids = configDictionaryIds(tx, std::to_string(config_id));
  if (!dictionary_ids) return std::move(dictionary_ids).error();

  // Shared by all calls of `take` and handed to each query as the ids to leave out, so a word that
  // fits two groups appears once, in the earlier one.
  std::vector<int64_t> chosen;
  auto take = [&](WordGroup group, int64_t limit) -> Result<size_t> {
    // A limit of 0 skips the query. For a test of 3 words the weak share is cut to 0, so only the
    // hard and stale groups are queried.
    if (limit <= 0) return size_t{0};
    Result<std::vector<Word>> words =
        selectGroupWords(tx, group, user_id, *dictionary_ids, chosen, limit);
    if (!words) return std::move(words).error();
    for (Word& w : *words) {
      chosen.push_back(w.id);
      out.push_back(std::move(w));
    }
    return words->size();
  };

  const GroupLimits limits = groupLimits(words_count);
  Result<size_t> weak = take(WordGroup::kWeak, limits.weak);
  if (!weak) return std::move(weak).error();
  Result<size_t> hard = take(WordGroup::kHard, limits.hard);
  if (!hard) return std::move(hard).error();

  // Counts the words found, not the limits. For 10 words the limits are 3 and 4; if only 1 weak
  // and 4 hard words exist, 5 are collected and 5 stale ones are requested.
  const int64_t collected = static_cast<int64_t>(*weak + *hard);
  const int64_t needed = staleWordsNeeded(words_count, collected);
  platform::logf(
      "Word selection: wordsCount={}, group1={}, group2={}, collected={}, group3Needed={}",
      words_count, *weak, *hard, collected, needed);
  // Must come last, because its limit depends on what the other two groups returned. Finding fewer
  // than `needed` is no error: the test is then just shorter than the configured count.
  Result<size_t> stale = take(WordGroup::kStale, needed);
  if (!stale) return std::move(stale).error();
  return std::nullopt;
}

// How a time of an update is logged: "nil" when it was not sent, the text otherwise.
std::string timeForLog(const std::optional<std::string>& text) { return text ? *text : "nil"; }

}  // namespace

Response getTestWordsHandler(server::App& app, const Request& req, server::UserId user_id) {
  platform::logf("getTestWordsHandler called: {} {}", req.method(), req.path());

  std::string_view config_text = req.query("config_id");
  // A missing parameter and an empty one get this message; text that is present but not a number
  // gets the next one.
  if (config_text.empty()) return server::sendErrorWithCORS("config_id parameter is required", 400);
  std::optional<int64_t> config_id = platform::parseInt64(config_text);
  if (!config_id) return server::sendErrorWithCORS("invalid config_id parameter", 400);

  // The callback returns a Response even for its own errors, so the 404 and 500 answers inside it
  // come back as a successful Result.
  Result<Response> res = app.DB->exec([&](pqxx::nontransaction& tx) -> Response {
    Result<std::optional<int64_t>> words_count = configWordsCount(tx, *config_id, *user_id);
    if (!words_count) return server::sendErrorWithCORS(words_count.error().message, 500);
    // Another user's configuration is answered like one that does not exist.
    if (!*words_count) return server::sendErrorWithCORS("config not found", 404);

    std::vector<Word> words;
    // If a later group fails, the words already gathered are dropped and only the error is sent.
    if (std::optional<Error> e = selectTestWords(tx, *user_id, *config_id, **words_count, words)) {
      return server::sendErrorWithCORS(e->message, 500);
    }
    return server::jsonWithCORS(200, toJsonArray(words));
  });
  // Reached when exec itself fails, not for the errors answered inside the callback.
  if (!res) return server::sendErrorWithCORS(res.error().message, 500);
  return std::move(*res);
}

Response updateTestProgressHandler(server::App& app, const Request& req, server::UserId user_id) {
  platform::logf("updateTestProgressHandler called: {} {}", req.method(), req.path());

  Result<TestProgressRequest> body = readTestProgressRequest(req.body());
  if (!body) {
    platform::logf("Error decoding request: {}", body.error().message);
    return server::sendErrorWithCORS(body.error().message, 400);
  }
  platform::logf("Received {} word updates, config_id: {}, user_id: {}", body->words.size(),
                 body->config_id ? std::to_string(*body->config_id) : "<nil>", *user_id);

  std::optional<Response> failed = runInTransaction(
      *app.DB,
      [&](pqxx::work& tx) -> std::optional<Response> {
        ensureProgressIndex(tx);
        // Has to precede the loop, as upsertProgress relies on the prepared statement. It also
        // runs for an empty word list, which then commits and answers success.
        if (Status s = prepareProgressUpsert(tx); !s) {
          return server::sendErrorWithCORS(s.error().message, 500);
        }
        for (const TestProgressUpdate& update : body->words) {
          // A time sent as empty text is logged as blank rather than "nil", though it keeps the
          // stored time just as a missing one does.
          platform::logf(
              "Updating word {}: success={}, failure={}, last_success_at={}, last_failure_at={}",
              update.id, update.success, update.failure, timeForLog(update.last_success_at),
              timeForLog(update.last_failure_at));
          if (Status s = upsertProgress(tx, *user_id, update); !s) {
            platform::logf("Error executing update for word {}: {}", update.id, s.error().message);
            // Returning an answer makes runInTransaction roll back: if the third update fails, the
            // first two are not stored either, and the client can send the whole list again.
            return server::sendErrorWithCORS(s.error().message, 500);
          }
        }
        return std::nullopt;
      },
      [](TxStep, const Error& e) { return server::sendErrorWithCORS(e.message, 500); });
  if (failed) return std::move(*failed);
  return server::messageWithCORS(200, "Progress updated successfully");
}

}  // namespace zentrik::vocabulary
