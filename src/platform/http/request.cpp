/*
 * Turns a raw request target into a decoded path and an ordered list of query pairs, and holds
 * them with the rest of one request's state. setTarget splits the text first and decodes the parts
 * afterwards, the path through percentDecode and the query through parseQuery. The lookups scan
 * those pairs in order and return views into the request's own strings, so a view must not outlive
 * the next setTarget, reset or other change to that data.
 */
#include "platform/http/request.h"

namespace zentrik::platform::http {
namespace {

constexpr std::size_t kKeptBodyCapacity = 64 * 1024;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// A first pass looks for anything that needs decoding; a text without it is copied in one go.
Result<std::string> percentDecode(std::string_view text, bool plus_is_space) {
  bool plain = true;
  for (char c : text) plain = plain && c != '%' && !(plus_is_space && c == '+');
  if (plain) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text, so a trailing "%4" yields -1 and an error, while
      // "%4A" gives 4 * 16 + 10 = 74, the letter J.
      int hi = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
      int lo = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
      if (hi < 0 || lo < 0) return errorf("invalid URL escape \"{}\"", text.substr(i, 3));
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view raw) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!raw.empty()) {
    std::size_t amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    // Without the npos case, npos + 1 would wrap to 0 and the last pair would be read forever.
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    // This looks at the text before decoding, so a ";" sent as "%3B" gets through and ends up in
    // the value.
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    std::size_t eq = pair.find('=');
    // Only the first "=" splits: "a=b=c" gives the value "b=c", and a bare "a" gets an empty
    // value.
    std::string_view key = pair.substr(0, eq);
    std::string_view value =
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    Result<std::string> k = percentDecode(key, true);
    if (!k) continue;
    Result<std::string> v = percentDecode(value, true);
    if (!v) continue;
    out.emplace_back(std::move(*k), std::move(*v));
  }
  return out;
}

Request Request::make(std::string_view method, std::string_view target, std::string body) {
  Request r;
  r.setMethod(method);
  if (!r.setTarget(target)) {
    r.target_.assign(target);
    r.path_.assign(target);
  }
  r.body_ = std::move(body);
  return r;
}

Status Request::setTarget(std::string_view target) {
  target_.assign(target);
  path_.clear();
  raw_query_.clear();
  query_.clear();
  if (target.empty()) return errorf("empty request target");

  std::string_view rest = target;
  if (rest == "*") {
    path_ = "*";
    return {};
  }
  if (rest.front() != '/') {
    // absolute-form, as proxies send it: scheme "://" authority, then the path.
    std::size_t scheme_end = rest.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0)
      return errorf("invalid request target \"{}\"", target);
    std::size_t path_start = rest.find_first_of("/?", scheme_end + 3);
    rest = path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);
  }
  // Splitting comes before decoding, so a "%3F" in the path becomes a literal "?" there and does
  // not start the query.
  std::size_t q = rest.find('?');
  std::string_view raw_path = rest.substr(0, q);
  if (q != std::string_view::npos) raw_query_.assign(rest.substr(q + 1));
  Result<std::string> decoded = percentDecode(raw_path, false);
  if (!decoded) return std::move(decoded).error();
  path_ = std::move(*decoded);
  if (!raw_query_.empty()) query_ = parseQuery(raw_query_);
  return {};
}

// An absent parameter and one sent with an empty value look the same here; hasQuery tells them
// apart.
std::string_view Request::query(std::string_view name) const {
  for (const auto& [k, v] : query_)
    if (k == name) return v;
  return {};
}

bool Request::hasQuery(std::string_view name) const {
  for (const auto& kv : query_)
    if (kv.first == name) return true;
  return false;
}

std::vector<std::string_view> Request::queryValues(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [k, v] : query_)
    if (k == name) out.push_back(v);
  return out;
}

std::string_view Request::pathVar(std::string_view name) const {
  for (const auto& [k, v] : path_vars_)
    if (k == name) return v;
  return {};
}

// Overwriting an existing entry keeps names unique, so the first match in pathVar is also the
// latest value.
void Request::setPathVar(std::string_view name, std::string_view value) {
  for (auto& [k, v] : path_vars_) {
    if (k == name) {
      v.assign(value);
      return;
    }
  }
  path_vars_.emplace_back(std::string(name), std::string(value));
}

void Request::reset() {
  method_.clear();
  target_.clear();
  path_.clear();
  raw_query_.clear();
  query_.clear();
  headers_.clear();
  // Capacity is kept for the next request, except after an upload: an idle keep-alive
  // connection must not go on holding megabytes.
  if (body_.capacity() > kKeptBodyCapacity)
    std::string().swap(body_);
  else
    body_.clear();
  path_vars_.clear();
  remote_address_.clear();
  version_ = 11;
  // The id must go with the request it belongs to, or the next one on the connection would start
  // out with the previous caller's identity.
  user_id_.reset();
}

}  // namespace zentrik::platform::http
