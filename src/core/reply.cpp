/*
 * Builds the JSON and CORS responses that handlers return. The JSON helpers all end in
 * jsonTextWithCORS, which sets headers, status and body, so a change there reaches errors,
 * messages and data alike.
 */
#include "core/reply.h"

#include <string>
#include <utility>

namespace zentrik::core {

void setCORSHeaders(Response& res) {
  res.headers.set("Access-Control-Allow-Origin", "*");
  res.headers.set("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
  res.headers.set("Access-Control-Allow-Headers", "Content-Type, Authorization");
}

Response sendErrorWithCORS(std::string_view message, int status) {
  // Written straight into the body: the bytes writeJson gives {"error": message}.
  std::string body;
  platform::JsonWriter out(body);
  out.beginObject();
  out.member("error", message);
  out.endObject();
  // Matches the newline that ends writeJson's text, so errors have the same form as other JSON
  // answers.
  body.push_back('\n');
  return jsonTextWithCORS(status, std::move(body));
}

// The switch has no default, so a compiler can warn when a new ErrorKind is not handled; until
// then such a kind gives 500.
int httpStatusOf(platform::ErrorKind kind) {
  switch (kind) {
    case platform::ErrorKind::kInvalidInput:
      return 400;
    case platform::ErrorKind::kNotFound:
      return 404;
    case platform::ErrorKind::kInternal:
      break;
  }
  return 500;
}

Response corsPreflight() {
  // Status and body keep Response's own defaults; only the CORS headers are added.
  Response res;
  setCORSHeaders(res);
  return res;
}

namespace {

// One body for both Json and OrderedJson, which are distinct types and so need separate public
// overloads.
template <typename J>
Response jsonReply(int status, const J& body) {
  return jsonTextWithCORS(status, platform::writeJson(body));
}

}  // namespace

Response jsonWithCORS(int status, const platform::OrderedJson& body) {
  return jsonReply(status, body);
}

Response jsonWithCORS(int status, const platform::Json& body) { return jsonReply(status, body); }

Response jsonTextWithCORS(int status, std::string body) {
  Response res;
  setCORSHeaders(res);
  res.headers.set("Content-Type", "application/json");
  res.status = status;
  res.body = std::move(body);
  return res;
}

Response messageWithCORS(int status, std::string_view message) {
  platform::Json body = platform::Json::object();
  body["message"] = std::string(message);
  return jsonWithCORS(status, body);
}

std::optional<int64_t> getUserIDFromContext(const Request& req) { return req.userId(); }

}  // namespace zentrik::core
