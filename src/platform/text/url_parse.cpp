/*
 * Splits a URL reference step by step: the fragment is cut off first, then scheme, query,
 * authority and path. Escapes are checked in user info, host, path and fragment; host and fragment
 * are stored decoded, while user info, path and query stay as written. The inner steps return
 * errors with the reason only, and parseUrl puts the quoted text in front. requestUrl joins the
 * parts again and escapes only the bytes that cannot stand in a request target.
 */
#include "platform/text/url_parse.h"

#include <fmt/format.h>

#include <cctype>
#include <cstdint>

namespace zentrik::platform::text {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Expects a character that isHex accepts; upper and lower case give the same value, so "B" and "b"
// are both 11.
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  return (std::tolower(static_cast<unsigned char>(c)) - 'a') + 10;
}

// The text quoted the way error messages of URL readers show it: in double quotes, with
// backslash escapes for quotes, backslashes and bytes that are not printable ASCII.
std::string quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else if (c >= 0x80) {
      out += static_cast<char>(c);  // UTF-8 passes; the logger escapes what must be escaped
    } else {
      out += fmt::format("\\x{:02x}", c);
    }
  }
  out += '"';
  return out;
}

// Only kHost changes what unescape accepts; the other kinds decode alike.
enum class Part { kHost, kPath, kFragment, kUserInfo };

// Marks a URL part may hold as they are beyond letters and digits: the unreserved ones, the
// sub-delimiters and ":".
constexpr std::string_view kPlainMarks = "-._~!$&'()*+,;=:";

bool isPlain(char c, std::string_view more_marks) {
  return isAlpha(c) || isDigit(c) || kPlainMarks.find(c) != std::string_view::npos ||
         more_marks.find(c) != std::string_view::npos;
}

// A host adds the brackets of IPv6 literals, and "<", ">", '"' that some readers let through.
bool hostCharOk(char c) { return isPlain(c, "[]<>\""); }

Result<std::string> unescape(std::string_view s, Part part) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // The length is tested first, so a "%" among the last two bytes fails before s[i + 1] or s[i
      // + 2] is read; the message then quotes what is left, such as "%4".
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2]))
        return errorf("invalid URL escape {}", quote(s.substr(i, 3)));
      // In a host only escapes of non-ASCII bytes (and "%25") mean something.
      if (part == Part::kHost && hexValue(s[i + 1]) < 8 && s.substr(i, 3) != "%25")
        return errorf("invalid URL escape {}", quote(s.substr(i, 3)));
      // "%C3" gives 12 * 16 + 3 = 195; together with the loop's own step, three bytes are passed.
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
      continue;
    }
    if (part == Part::kHost && static_cast<unsigned char>(c) < 0x80 && !hostCharOk(c))
      return errorf("invalid character {} in host name", quote(std::string_view(&c, 1)));
    out += c;
  }
  return out;
}

// `port` comes with its colon. Nothing at all and a bare ":" both pass, and the number's range is
// not looked at.
bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1))
    if (!isDigit(c)) return false;
  return true;
}

Result<std::string> parseHost(std::string_view host) {
  // Colons inside the brackets belong to the address, so the port is sought only behind the last
  // "]": "[::1]:80" leaves ":80".
  if (!host.empty() && host[0] == '[') {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return errorf("missing ']' in host");
    std::string_view port = host.substr(close + 1);
    if (!validOptionalPort(port)) return errorf("invalid port {} after host", quote(port));
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view port = host.substr(colon);
    if (!validOptionalPort(port)) return errorf("invalid port {} after host", quote(port));
  }
  return unescape(host, Part::kHost);
}

// User information adds escapes and "@".
bool validUserInfo(std::string_view s) {
  for (char c : s) {
    if (!isPlain(c, "%@")) return false;
  }
  return true;
}

Status parseInto(std::string_view raw, ParsedUrl& url) {
  for (unsigned char c : raw)
    if (c < 0x20 || c == 0x7F) return errorf("net/url: invalid control character in URL");

  std::string_view rest = raw;
  // Looks for a scheme. A character that cannot belong to one ends the search with `rest` still
  // the whole text, so "a/b:c" has no scheme.
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (isAlpha(c)) continue;
    if (isDigit(c) || c == '+' || c == '-' || c == '.') {
      // A scheme starts with a letter; "1a:b" therefore counts as relative and fails the colon
      // check further down.
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return errorf("missing protocol scheme");
      url.scheme.assign(raw.substr(0, i));
      for (char& s : url.scheme) s = static_cast<char>(std::tolower(static_cast<unsigned char>(s)));
      rest = raw.substr(i + 1);
    }
    break;
  }

  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    url.raw_query.assign(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (rest.empty() || rest[0] != '/') {
    if (!url.scheme.empty()) {
      url.opaque.assign(rest);
      return {};
    }
    // "cache_object:foo/bar" is a malformed scheme rather than a path.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos)
      return errorf("first path segment in URL cannot contain colon");
  }

  bool authority_follows =
      rest.substr(0, 2) == "//" && (!url.scheme.empty() || rest.substr(0, 3) != "///");
  if (authority_follows) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    // The last "@" ends the user info: "u@b@h" gives "u@b" and the host "h".
    size_t at = authority.rfind('@');
    auto host = parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
    if (!host) return host.error();
    url.host = std::move(*host);
    if (at != std::string_view::npos) {
      std::string_view info = authority.substr(0, at);
      if (!validUserInfo(info)) return errorf("net/url: invalid userinfo");
      // User name and password must each decode, though they are kept as written.
      size_t colon = info.find(':');
      // Without a colon, `colon` is npos and substr takes the whole info as the name.
      if (auto name = unescape(info.substr(0, colon), Part::kUserInfo); !name) return name.error();
      if (colon != std::string_view::npos) {
        auto password = unescape(info.substr(colon + 1), Part::kUserInfo);
        if (!password) return password.error();
      }
      url.user_info.assign(info);
      url.has_user_info = true;
    }
  }

  // Decoded only to reject bad escapes; the written form is kept because requestUrl has to send
  // those escapes unchanged.
  if (auto path = unescape(rest, Part::kPath); !path) return path.error();
  url.raw_path.assign(rest);
  return {};
}

// Bytes that may stand in a path or query of a request target as they are.
bool targetCharOk(unsigned char c) {
  if (c >= 0x80 || c <= 0x20 || c == 0x7F) return false;
  switch (c) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
    case '#':
      return false;
    // "%" ends up here, so an existing "%20" does not become "%2520".
    default:
      return true;
  }
}

void appendEscaped(std::string& out, std::string_view s) {
  for (unsigned char c : s) {
    if (targetCharOk(c)) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
}

}  // namespace

Result<ParsedUrl> parseUrl(std::string_view text) {
  ParsedUrl url;
  std::string_view before_fragment = text;
  std::string_view fragment;
  bool has_fragment = false;
  if (size_t hash = text.find('#'); hash != std::string_view::npos) {
    before_fragment = text.substr(0, hash);
    fragment = text.substr(hash + 1);
    has_fragment = true;
  }
  // An error in this step quotes the text without its fragment, while a bad fragment quotes all of
  // it.
  if (Status parsed = parseInto(before_fragment, url); !parsed)
    return errorf("parse {}: {}", quote(before_fragment), parsed.error().message);
  if (has_fragment) {
    auto decoded = unescape(fragment, Part::kFragment);
    if (!decoded) return errorf("parse {}: {}", quote(text), decoded.error().message);
    url.fragment = std::move(*decoded);
  }
  return url;
}

std::string requestUrl(const ParsedUrl& url) {
  std::string out = url.scheme + "://";
  if (url.has_user_info) out += url.user_info + "@";
  out += url.host;  // non-ASCII names go out as IDNA by the client
  // An HTTP request target needs a path, so an empty one is sent as "/".
  if (url.raw_path.empty()) {
    out += '/';
  } else {
    appendEscaped(out, url.raw_path);
  }
  if (!url.raw_query.empty()) {
    out += '?';
    appendEscaped(out, url.raw_query);
  }
  return out;
}

}  // namespace zentrik::platform::text
