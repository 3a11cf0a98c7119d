/*
 * Checks the header list and the request object without a network. A target is split into path and
 * raw query; the path is percent-decoded, the query text stays as sent, and query lookups decode
 * names and values. The last test fills a request and resets it to see that nothing remains.
 */
#include "platform/http/request.h"

#include <gtest/gtest.h>

#include "platform/http/headers.h"

namespace zentrik::platform::http {
namespace {

TEST(HeadersTest, LookupIgnoresCaseAndSetReplacesEveryEarlierValue) {
  Headers h;
  h.add("Content-Type", "text/plain");
  h.add("X-Multi", "one");
  h.add("x-multi", "two");
  EXPECT_EQ(h.value("content-type"), "text/plain");
  EXPECT_EQ(h.values("X-MULTI"), (std::vector<std::string_view>{"one", "two"}));
  EXPECT_FALSE(h.get("Missing").has_value());
  // value() gives an empty string for a missing field, so get() is what shows absence.
  EXPECT_EQ(h.value("Missing"), "");

  h.set("X-MULTI", "three");
  EXPECT_EQ(h.values("x-multi"), (std::vector<std::string_view>{"three"}));
  // set moves the field to the end; the others keep their order.
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h.at(0).first, "Content-Type");
  EXPECT_EQ(h.at(1).first, "X-MULTI");

  h.remove("CONTENT-TYPE");
  EXPECT_FALSE(h.has("Content-Type"));
  EXPECT_EQ(h.size(), 1u);
}

TEST(RequestTest, TargetSplitsAndDecodesPathAndQuery) {
  struct Case {
    std::string target, path, raw_query;
  };
  // Decoding turns %2F into a real slash but leaves a plus alone, since plus means a space just in
  // queries. An absolute target loses its scheme and host, and without a path it yields an empty
  // one rather than a slash.
  const Case cases[] = {
      {"/api/tasks/5", "/api/tasks/5", ""},
      {"/a%20b/c%2Fd?x=1", "/a b/c/d", "x=1"},
      {"/plus+stays?q=a+b", "/plus+stays", "q=a+b"},
      {"http://example.test/p/q?z=9", "/p/q", "z=9"},
      {"http://example.test", "", ""},
      {"*", "*", ""},
      {"/?", "/", ""},
  };
  for (const Case& c : cases) {
    Request r;
    ASSERT_TRUE(r.setTarget(c.target)) << c.target;
    EXPECT_EQ(r.path(), c.path) << c.target;
    EXPECT_EQ(r.rawQuery(), c.raw_query) << c.target;
    EXPECT_EQ(r.target(), c.target);
  }
}

TEST(RequestTest, MalformedTargetsFail) {
  for (std::string_view bad : {"", "relative/path", "/bad%zzescape", "/cut%4", "/end%"}) {
    Request r;
    EXPECT_FALSE(r.setTarget(bad)) << bad;
  }
}

TEST(RequestTest, QueryParametersFirstValueAllValuesAndDecoding) {
  // Pairs are split at ampersands before decoding, so %20y+z becomes space, y, space, z. The pair
  // holding a bare semicolon is dropped whole, while =v is kept under the empty name.
  Request r = Request::make("GET", "/x?a=1&b=%20y+z&a=3&flag&bad=%zz&semi;colon=1&=v&e=");
  EXPECT_EQ(r.query("a"), "1");
  EXPECT_EQ(r.queryValues("a"), (std::vector<std::string_view>{"1", "3"}));
  EXPECT_EQ(r.query("b"), " y z");
  EXPECT_TRUE(r.hasQuery("flag"));
  EXPECT_EQ(r.query("flag"), "");
  EXPECT_TRUE(r.hasQuery("e"));
  EXPECT_FALSE(r.hasQuery("bad"));  // a bad escape drops only its own pair
  EXPECT_FALSE(r.hasQuery("semi"));
  EXPECT_FALSE(r.hasQuery("semi;colon"));
  EXPECT_EQ(r.query(""), "v");
  EXPECT_FALSE(r.hasQuery("missing"));
}

TEST(RequestTest, ResetKeepsNothingOfThePreviousRequest) {
  Request r = Request::make("POST", "/a?x=1", "body");
  r.headers().add("Authorization", "Bearer t");
  r.setPathVar("id", "7");
  r.setUserId(42);
  r.setRemoteAddress("127.0.0.1:5000");
  r.reset();
  EXPECT_EQ(r.method(), "");
  EXPECT_EQ(r.path(), "");
  EXPECT_FALSE(r.hasQuery("x"));
  EXPECT_EQ(r.header("Authorization"), "");
  EXPECT_EQ(r.pathVar("id"), "");
  EXPECT_FALSE(r.userId().has_value());
  EXPECT_EQ(r.body(), "");
  EXPECT_EQ(r.remoteAddress(), "");

  // An upload's buffer is not kept for the rest of a keep-alive connection's life.
  r.body().assign(1 << 20, 'x');
  r.reset();
  // Capacity and not size is checked, because clearing a string leaves its allocation in place: 1
  // MiB went in and at most 64 KiB may remain.
  EXPECT_LE(r.body().capacity(), 64u * 1024);
}

}  // namespace
}  // namespace zentrik::platform::http
