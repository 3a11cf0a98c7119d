#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/request.h"
#include "platform/http/response.h"
#include "platform/json.h"
#include "platform/result.h"

namespace zentrik::server {

using platform::http::Request;
using platform::http::Response;

// Sets (replacing earlier values) the three CORS headers every API answer carries.
void setCORSHeaders(Response& res);

// {"error": message} with the CORS headers and Content-Type "application/json".
Response sendErrorWithCORS(std::string_view message, int status);

// The status an error of the kind is answered with, where a handler does not pick one itself:
// 400 for invalid input, 404 for not found, 500 otherwise.
int httpStatusOf(platform::ErrorKind kind);

// 200, the CORS headers and no body: the answer to a preflight OPTIONS request.
Response corsPreflight();

// A JSON answer with the CORS headers (records in field order, on-the-spot objects sorted).
Response jsonWithCORS(int status, const platform::OrderedJson& body);
Response jsonWithCORS(int status, const platform::Json& body);

// The same for a body already written, by a platform::JsonWriter, with its final "\n".
Response jsonTextWithCORS(int status, std::string body);

// {"message": text} with the CORS headers.
Response messageWithCORS(int status, std::string_view message);

// The caller's user id, present only behind the authentication middleware.
std::optional<int64_t> getUserIDFromContext(const Request& req);

}  // namespace zentrik::server
