#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/destination_filter.h"
#include "platform/result.h"

namespace zentrik::platform {

// libcurl's global set-up is not thread-safe, so start-up calls this before any thread exists.
// Later calls do nothing; every request also calls it, so a forgotten call is not a crash.
void initHttpClient();

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";  // GET, POST, HEAD, or any other verb sent as given
  std::string url;             // only http:// and https:// are accepted
  HttpHeaders headers;
  std::string body;  // sent for every method but GET and HEAD when not empty (always for POST)
  std::chrono::milliseconds timeout{10000};  // the whole exchange, redirects included
  int max_redirects = 10;                    // 0: a redirect answer is returned as it is
  size_t max_response_bytes = 10 * 1024 * 1024;
  // For addresses an outside user names: every connection, the first and each redirect's, is
  // opened only to an address the filter allows, checked on the very address connected to after
  // the name was resolved, so a name whose answer changes meanwhile cannot slip through. Such a
  // request never goes through a proxy (a proxy would connect in its place, unchecked); a refused
  // connection fails with kDestinationNotAllowed.
  std::optional<DestinationFilter> destinations;
  // Asks for every encoding the client can decode and gives the body decoded; the headers stay as
  // they came (Content-Encoding and Content-Length then describe the encoded body).
  bool decode_content = false;
  // When given and set to true while the request runs, the request stops (within about a second)
  // and fails.
  const std::atomic<bool>* cancel = nullptr;
};

struct HttpResponse {
  long status = 0;
  HttpHeaders headers;  // of the final answer, names as sent
  std::string body;
  // The body reached max_response_bytes: `body` holds the first max_response_bytes bytes and the
  // rest of the answer was not read.
  bool truncated = false;
  std::string url;  // where the answer came from after redirects

  // First header of that name, without regard to case; empty when absent.
  std::string header(std::string_view name) const;
};

// Sends one request and waits for the whole answer. Any HTTP status is a success here; an error
// means no answer arrived (refused, time-out, bad certificate, disallowed scheme, ...). The error
// text reads `<Method> "<url>": <reason>`, so a caller whose URL holds a secret passes the error
// through maskSecret before it goes anywhere.
Result<HttpResponse> httpRequest(const HttpRequest& request);

// `text` with every occurrence of `secret` replaced by `replacement` (nothing when `secret` is
// empty).
std::string maskSecret(std::string_view text, std::string_view secret,
                       std::string_view replacement = "<token>");
// The same on an error's text and on every error it wraps.
Error maskSecret(Error error, std::string_view secret, std::string_view replacement = "<token>");

}  // namespace zentrik::platform
