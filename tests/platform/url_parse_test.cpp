#include "platform/text/url_parse.h"

#include <gtest/gtest.h>

#include <string>

namespace zentrik::platform::text {
namespace {

TEST(ParseUrlTest, SplitsAbsoluteAndRelativeReferences) {
  struct Case {
    const char* in;
    const char* scheme;
    const char* host;
    const char* path;
    const char* query;
    const char* opaque;
  };
  const Case cases[] = {
      {"https://shop.example/item/42?color=red#top", "https", "shop.example", "/item/42",
       "color=red", ""},
      {"HTTP://Shop.Example:8080", "http", "Shop.Example:8080", "", "", ""},
      {"http://user:p%40ss@host/a%20b", "http", "host", "/a%20b", "", ""},
      {"http://[::1]:9000/x", "http", "[::1]:9000", "/x", "", ""},
      {"http://host:/", "http", "host:", "/", "", ""},
      // Lenient: no scheme, or no host, still parses.
      {"example.com/page", "", "", "example.com/page", "", ""},
      {"//cdn.example/img.png", "", "cdn.example", "/img.png", "", ""},
      {"/relative?x=1", "", "", "/relative", "x=1", ""},
      {"mailto:someone@example.com", "mailto", "", "", "", "someone@example.com"},
      {"http:host-without-slashes", "http", "", "", "", "host-without-slashes"},
      {"", "", "", "", "", ""},
      {"https://магазин.рф/каталог", "https", "магазин.рф", "/каталог", "", ""},
  };
  for (const Case& c : cases) {
    auto url = parseUrl(c.in);
    ASSERT_TRUE(url) << c.in << ": " << url.error().message;
    EXPECT_EQ(url->scheme, c.scheme) << c.in;
    EXPECT_EQ(url->host, c.host) << c.in;
    EXPECT_EQ(url->raw_path, c.path) << c.in;
    EXPECT_EQ(url->raw_query, c.query) << c.in;
    EXPECT_EQ(url->opaque, c.opaque) << c.in;
  }
}

TEST(ParseUrlTest, RefusesMalformedSyntaxWithTheReason) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://exa mple.com/",
       R"(parse "http://exa mple.com/": invalid character " " in host name)"},
      {"http://host:port/", R"(parse "http://host:port/": invalid port ":port" after host)"},
      {"http://[::1/", R"(parse "http://[::1/": missing ']' in host)"},
      {"://no-scheme", R"(parse "://no-scheme": missing protocol scheme)"},
      {"a:b/c:d", ""},  // a scheme "a" with an opaque rest: fine
      {"1a:b", R"(parse "1a:b": first path segment in URL cannot contain colon)"},
      {"http://host/%zz", R"(parse "http://host/%zz": invalid URL escape "%zz")"},
      {"http://host/%4", R"(parse "http://host/%4": invalid URL escape "%4")"},
      {"http://host/#%", R"(parse "http://host/#%": invalid URL escape "%")"},
      {"http://host/a\nb",
       R"(parse "http://host/a\x0ab": net/url: invalid control character in URL)"},
      {"http://us{er@host/", R"(parse "http://us{er@host/": net/url: invalid userinfo)"},
      {"http://host%41/", R"(parse "http://host%41/": invalid URL escape "%41")"},
  };
  for (const auto& [in, message] : cases) {
    auto url = parseUrl(in);
    if (std::string(message).empty()) {
      EXPECT_TRUE(url) << in;
      continue;
    }
    ASSERT_FALSE(url) << in;
    EXPECT_EQ(url.error().message, message) << in;
  }
}

TEST(RequestUrlTest, EscapesWhatMayNotStandInARequestTarget) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://shop.example/item/42?color=red#top", "https://shop.example/item/42?color=red"},
      {"http://host", "http://host/"},
      {"http://host/a b?q=ж\"", "http://host/a%20b?q=%D0%B6%22"},
      {"http://host/already%20escaped", "http://host/already%20escaped"},
      {"https://магазин.рф/каталог",
       "https://магазин.рф/%D0%BA%D0%B0%D1%82%D0%B0%D0%BB%D0%BE%D0%B3"},
      {"http://u:p@host:81/x", "http://u:p@host:81/x"},
  };
  for (const auto& [in, out] : cases) {
    auto url = parseUrl(in);
    ASSERT_TRUE(url) << in;
    EXPECT_EQ(requestUrl(*url), out) << in;
  }
}

}  // namespace
}  // namespace zentrik::platform::text
