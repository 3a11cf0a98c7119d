#pragma once

#include <optional>
#include <pqxx/pqxx>
#include <string_view>
#include <utility>

#include "platform/db/pool.h"
#include "platform/http/response.h"
#include "platform/json.h"
#include "platform/result.h"

namespace zentrik::vocabulary {

using platform::http::Response;

// A plain-text error ("text/plain; charset=utf-8", nosniff, the text and a line break) that also
// carries the full CORS set, for handlers that set it before anything else.
Response plainTextErrorWithCORS(int status, std::string_view text);

// A JSON success that carries, of the CORS headers, "Access-Control-Allow-Origin" alone (the
// established answer of adding a dictionary or a configuration and of listing a configuration's
// dictionaries).
Response jsonWithOriginOnly(int status, const platform::Json& body);

// The step of a transaction at which it failed.
enum class TxStep { kBegin, kBody, kCommit };

// Runs `body(pqxx::work&) -> std::optional<Response>` in one transaction. An answer from the body
// (a refusal, or a failure it has already turned into an answer) rolls everything back and is
// returned; no answer commits, and nullopt is returned. A failure to get a connection or to begin,
// an exception escaping the body and a failed commit become `on_error(step, error)`.
template <typename Body, typename OnError>
std::optional<Response> runInTransaction(platform::db::Pool& pool, Body&& body,
                                         OnError&& on_error) {
  platform::Result<std::optional<Response>> r =
      pool.withConnection([&](pqxx::connection& c) -> std::optional<Response> {
        std::optional<pqxx::work> tx;
        try {
          tx.emplace(c);
        } catch (...) {
          return on_error(TxStep::kBegin, platform::db::errorFromCurrentException());
        }
        std::optional<Response> answer;
        try {
          answer = body(*tx);
        } catch (...) {
          return on_error(TxStep::kBody, platform::db::errorFromCurrentException());
        }
        if (answer) return answer;  // rolled back as the transaction goes out of scope
        try {
          tx->commit();
        } catch (...) {
          return on_error(TxStep::kCommit, platform::db::errorFromCurrentException());
        }
        return std::nullopt;
      });
  if (!r) return on_error(TxStep::kBegin, std::move(r).error());
  return std::move(*r);
}

}  // namespace zentrik::vocabulary
