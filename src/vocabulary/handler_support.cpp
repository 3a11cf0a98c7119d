/*
 * Builds two kinds of answer for the vocabulary handlers: a plain-text error with all CORS headers
 * and a JSON reply with the origin header alone.
 */
#include "vocabulary/handler_support.h"

#include "core/reply.h"

namespace zentrik::vocabulary {

Response plainTextErrorWithCORS(int status, std::string_view text) {
  Response res = platform::http::plainTextError(status, text);
  core::setCORSHeaders(res);
  return res;
}

Response jsonWithOriginOnly(int status, const platform::Json& body) {
  Response res;
  res.status = status;
  // Set directly, since core::setCORSHeaders would add the full set.
  res.headers.set("Access-Control-Allow-Origin", "*");
  res.headers.set("Content-Type", "application/json");
  res.body = platform::writeJson(body);
  return res;
}

}  // namespace zentrik::vocabulary
