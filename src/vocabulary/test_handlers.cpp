#include "vocabulary/test_handlers.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/reply.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/numbers.h"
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

// The test's words group after group, each group leaving out the words already chosen, each
// word written onto `out` as its row is read. Answers the failure, or nullopt.
std::optional<Error> writeTestWords(pqxx::transaction_base& tx, int64_t user_id, int64_t config_id,
                                    int64_t words_count, platform::JsonWriter& out) {
  Result<std::vector<int64_t>> dictionary_ids = configDictionaryIds(tx, std::to_string(config_id));
  if (!dictionary_ids) return std::move(dictionary_ids).error();

  std::vector<int64_t> chosen;
  auto take = [&](WordGroup group, int64_t limit) -> Result<size_t> {
    if (limit <= 0) return size_t{0};
    // The ids chosen so far stay as they were while a group's rows are read.
    const std::vector<int64_t> exclude = chosen;
    return eachGroupWord(tx, group, user_id, *dictionary_ids, exclude, limit, [&](const Word& w) {
      chosen.push_back(w.id);
      writeWord(out, w);
    });
  };

  const GroupLimits limits = groupLimits(words_count);
  Result<size_t> weak = take(WordGroup::kWeak, limits.weak);
  if (!weak) return std::move(weak).error();
  Result<size_t> hard = take(WordGroup::kHard, limits.hard);
  if (!hard) return std::move(hard).error();

  const int64_t collected = static_cast<int64_t>(*weak + *hard);
  const int64_t needed = staleWordsNeeded(words_count, collected);
  platform::logf(
      "Word selection: wordsCount={}, group1={}, group2={}, collected={}, group3Needed={}",
      words_count, *weak, *hard, collected, needed);
  Result<size_t> stale = take(WordGroup::kStale, needed);
  if (!stale) return std::move(stale).error();
  return std::nullopt;
}

// How a time of an update is logged: "nil" when it was not sent, the text otherwise.
std::string timeForLog(const std::optional<std::string>& text) { return text ? *text : "nil"; }

}  // namespace

Response getTestWordsHandler(core::App& app, const Request& req, core::UserId user_id) {
  platform::logf("getTestWordsHandler called: {} {}", req.method(), req.path());

  std::string_view config_text = req.query("config_id");
  if (config_text.empty()) return core::sendErrorWithCORS("config_id parameter is required", 400);
  std::optional<int64_t> config_id = platform::parseInt64(config_text);
  if (!config_id) return core::sendErrorWithCORS("invalid config_id parameter", 400);

  Result<Response> res = app.DB->exec([&](pqxx::nontransaction& tx) -> Response {
    Result<std::optional<int64_t>> words_count = configWordsCount(tx, *config_id, *user_id);
    if (!words_count) return core::sendErrorWithCORS(words_count.error().message, 500);
    if (!*words_count) return core::sendErrorWithCORS("config not found", 404);

    // Each word goes from its row straight into the body; a failure drops what was written.
    std::string body;
    platform::JsonWriter out(body);
    out.beginArray();
    if (std::optional<Error> e = writeTestWords(tx, *user_id, *config_id, **words_count, out)) {
      return core::sendErrorWithCORS(e->message, 500);
    }
    out.endArray();
    body += '\n';
    return core::jsonTextWithCORS(200, std::move(body));
  });
  if (!res) return core::sendErrorWithCORS(res.error().message, 500);
  return std::move(*res);
}

Response updateTestProgressHandler(core::App& app, const Request& req, core::UserId user_id) {
  platform::logf("updateTestProgressHandler called: {} {}", req.method(), req.path());

  Result<TestProgressRequest> body = readTestProgressRequest(req.body());
  if (!body) {
    platform::logf("Error decoding request: {}", body.error().message);
    return core::sendErrorWithCORS(body.error().message, 400);
  }
  platform::logf("Received {} word updates, config_id: {}, user_id: {}", body->words.size(),
                 body->config_id ? std::to_string(*body->config_id) : "<nil>", *user_id);

  std::optional<Response> failed = runInTransaction(
      *app.DB,
      [&](pqxx::work& tx) -> std::optional<Response> {
        ensureProgressIndex(tx);
        if (Status s = prepareProgressUpsert(tx); !s) {
          return core::sendErrorWithCORS(s.error().message, 500);
        }
        for (const TestProgressUpdate& update : body->words) {
          platform::logf(
              "Updating word {}: success={}, failure={}, last_success_at={}, last_failure_at={}",
              update.id, update.success, update.failure, timeForLog(update.last_success_at),
              timeForLog(update.last_failure_at));
          if (Status s = upsertProgress(tx, *user_id, update); !s) {
            platform::logf("Error executing update for word {}: {}", update.id, s.error().message);
            return core::sendErrorWithCORS(s.error().message, 500);
          }
        }
        return std::nullopt;
      },
      [](TxStep, const Error& e) { return core::sendErrorWithCORS(e.message, 500); });
  if (failed) return std::move(*failed);
  return core::messageWithCORS(200, "Progress updated successfully");
}

}  // namespace zentrik::vocabulary
