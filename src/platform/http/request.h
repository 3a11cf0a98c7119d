#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/headers.h"
#include "platform/result.h"

namespace zentrik::platform::http {

// Decodes %XX escapes. With `plus_is_space` (query texts) "+" becomes a space. A "%" not
// followed by two hex digits is an error.
Result<std::string> percentDecode(std::string_view text, bool plus_is_space);

// Parses "a=1&b=2" into ordered pairs. Pairs holding ";" or a bad escape are dropped, the way
// browsers' and most servers' form readers do, rather than failing the whole query.
std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view raw_query);

// One HTTP request as handlers see it. The server fills it from the wire; tests and in-process
// callers build one with `make`. Holds no network types.
class Request {
 public:
  Request() = default;

  // A request as if it had arrived with this method and target; a target that does not parse
  // keeps the raw text as its path so that routing answers it (tests only rely on good targets).
  static Request make(std::string_view method, std::string_view target, std::string body = {});

  const std::string& method() const { return method_; }
  void setMethod(std::string_view method) { method_.assign(method); }

  // The request-target exactly as received, e.g. "/api/x?y=%20".
  const std::string& target() const { return target_; }
  // Splits and decodes the target; fails on a target that is neither origin-form ("/..."),
  // absolute-form ("http://host/...") nor "*", and on a malformed escape in the path.
  Status setTarget(std::string_view target);

  // The decoded path ("%2F" becomes "/"); routing and path cleaning work on this.
  const std::string& path() const { return path_; }
  const std::string& rawQuery() const { return raw_query_; }
  // First value of a query parameter, or the empty text.
  std::string_view query(std::string_view name) const;
  bool hasQuery(std::string_view name) const;
  std::vector<std::string_view> queryValues(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& queryParams() const { return query_; }

  Headers& headers() { return headers_; }
  const Headers& headers() const { return headers_; }
  // First value of a header, or the empty text.
  std::string_view header(std::string_view name) const { return headers_.value(name); }

  std::string& body() { return body_; }
  const std::string& body() const { return body_; }
  void setBody(std::string body) { body_ = std::move(body); }

  // A variable of the matched route template, e.g. pathVar("id"); empty when absent.
  std::string_view pathVar(std::string_view name) const;
  void setPathVar(std::string_view name, std::string_view value);
  void clearPathVars() { path_vars_.clear(); }

  // "ip:port" of the peer ("[::1]:port" for IPv6); empty for in-process requests.
  const std::string& remoteAddress() const { return remote_address_; }
  void setRemoteAddress(std::string address) { remote_address_ = std::move(address); }

  // 10 for HTTP/1.0, 11 for HTTP/1.1.
  int version() const { return version_; }
  void setVersion(int version) { version_ = version; }

  // The caller's user id; only the authentication middleware stores it.
  std::optional<std::int64_t> userId() const { return user_id_; }
  void setUserId(std::int64_t id) { user_id_ = id; }

  // Empties the request for the next one on the same connection, keeping allocated capacity.
  void reset();

 private:
  std::string method_;
  std::string target_;
  std::string path_;
  std::string raw_query_;
  std::vector<std::pair<std::string, std::string>> query_;
  Headers headers_;
  std::string body_;
  std::vector<std::pair<std::string, std::string>> path_vars_;
  std::string remote_address_;
  int version_ = 11;
  std::optional<std::int64_t> user_id_;
};

}  // namespace zentrik::platform::http
