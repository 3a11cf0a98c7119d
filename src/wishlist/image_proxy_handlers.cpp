/*
 * Fetches a picture from the address in the query and returns its bytes with CORS and cache
 * headers. The address is parsed first, then requested with a timeout, a size limit, a redirect
 * limit and the app's outbound filter. The answer has to pass a status check and an image type
 * check before it is copied into the reply.
 */
#include "wishlist/image_proxy_handlers.h"

#include <chrono>

#include "platform/http_client.h"
#include "platform/log.h"
#include "platform/text/url_parse.h"
#include "server/reply.h"
#include "wishlist/outside_fetch.h"

namespace zentrik::wishlist {
namespace {

using platform::http::Request;
using platform::http::Response;

constexpr std::chrono::seconds kTimeout{30};
constexpr size_t kMaxImageBytes = 5 * 1024 * 1024;

}  // namespace

std::string sniffImageType(std::string_view bytes) {
  if (bytes.size() < 2) return {};
  // The casts matter where char is signed: there the byte 0xFF reads as -1 and would not equal
  // 0xFF. The size check above covers these two reads, and the substr comparisons below simply
  // fail on shorter input.
  if (static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xD8)
    return "image/jpeg";
  if (bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "image/png";
  if (bytes.substr(0, 4) == "RIFF") return "image/webp";
  // This does not begin with "image/", so the handler refuses bytes it cannot recognise.
  return "application/octet-stream";
}

Response proxyImageHandler(server::App& app, const Request& req, server::UserId user_id) {
  std::string url(req.query("url"));
  if (url.empty()) return server::sendErrorWithCORS("URL parameter is required", 400);
  auto parsed = platform::text::parseUrl(url);
  // Scheme and host are both required, so a relative address such as "/a.png" is refused before
  // any request is made.
  if (!parsed || parsed->scheme.empty() || parsed->host.empty()) {
    platform::logf("Invalid image URL: {}", url);
    return server::sendErrorWithCORS("Invalid URL", 400);
  }
  platform::logf("Proxying image for user {}: {}", *user_id, url);

  platform::HttpRequest request;
  request.url = platform::text::requestUrl(*parsed);
  request.headers = {{"User-Agent", kDesktopUserAgent}, {"Referer", siteReferer(*parsed)}};
  request.timeout = kTimeout;
  request.max_redirects = 10;
  request.max_response_bytes = kMaxImageBytes;
  request.destinations = outboundFilter(app);

  // Schemes other than http and https, and addresses the filter refuses, are refused by the
  // client before any connection.
  auto response = platform::httpRequest(request);
  if (!response) {
    platform::Error error = describeFetchError(response.error());
    platform::logf("Error fetching image: {}", error.message);
    return server::sendErrorWithCORS("Error fetching image: " + error.message, 502);
  }
  // An answer that arrived but is not a success also becomes 502, with the remote status kept in
  // the text: a remote 404 reads "HTTP 404".
  if (response->status < 200 || response->status > 299) {
    platform::logf("Image fetch returned status {}", response->status);
    return server::sendErrorWithCORS("HTTP " + std::to_string(response->status), 502);
  }

  // A longer image is passed on cut at the limit.
  std::string type = response->header("Content-Type");
  if (type.empty()) type = sniffImageType(response->body);
  // Searching backwards from position 0 tests the prefix only, so "image/png; q=1" passes and
  // "text/html" does not.
  if (type.rfind("image/", 0) != 0) {
    platform::logf("Invalid content type: {}", type);
    return server::sendErrorWithCORS("Not an image", 400);
  }

  Response res;
  server::setCORSHeaders(res);
  res.headers.set("Content-Type", type);
  // Taken from the bytes actually held, which may be a cut image, and set before the body is moved
  // away below.
  res.headers.set("Content-Length", std::to_string(response->body.size()));
  res.headers.set("Cache-Control", "public, max-age=3600");
  res.body = std::move(response->body);
  return res;
}

}  // namespace zentrik::wishlist
