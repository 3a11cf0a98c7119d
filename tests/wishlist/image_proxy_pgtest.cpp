#include <gtest/gtest.h>

#include <string>

#include "platform/destination_filter.h"
#include "platform/json.h"
#include "platform/text/url.h"
#include "server/config.h"
#include "server/handler.h"
#include "support/api.h"
#include "support/fake_telegram.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "wishlist/image_proxy_handlers.h"

namespace zentrik::wishlist {
namespace {

using platform::http::Response;
using testing::FakeReply;

// Neither constant is a decodable picture: type detection needs just the leading signature, FF D8
// FF for JPEG and the eight-byte header for PNG.
const std::string kJpeg = "\xff\xd8\xff\xe0 jpeg bytes";
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "png bytes";

// Leaves the status at FakeReply's default; a test that needs another one sets it on the result.
FakeReply image(std::string type, std::string body) {
  FakeReply r;
  r.content_type = std::move(type);
  r.body = std::move(body);
  return r;
}

class ImageProxyRouteTest : public ::testing::Test {
 protected:
  // As start-up builds it with OUTBOUND_ALLOWED_NETWORKS=127.0.0.2/32: the fake site on
  // 127.0.0.2 stands for a public one, while 127.0.0.1 stays the server's own loopback.
  void SetUp() override {
    user_ = api_.createUser("alice@example.com");
    // The variable has to be set before readConfig runs; the filter is then built from the parsed
    // configuration.
    testing::ScopedEnv allowed("OUTBOUND_ALLOWED_NETWORKS", "127.0.0.2/32");
    server::Config config = server::readConfig();
    // A network list that failed to parse stops the test here, rather than letting it run with a
    // filter that opens nothing.
    ASSERT_EQ(config.outbound_allowed_networks_error, "");
    api_.app().outboundFilter =
        std::make_shared<const platform::DestinationFilter>(config.outbound_allowed_networks);
  }

  Response proxy(const std::string& image_url) {
    // The image URL is escaped so that its own ?, & and spaces stay inside the one query
    // parameter.
    return api_.callAs(user_, "GET",
                       "/api/wishlist/proxy-image?url=" + platform::text::queryEscape(image_url));
  }
  std::string url(const std::string& path) const { return site_.baseUrl() + path; }
  static std::string error(const std::string& message) {
    return platform::writeJson(platform::Json{{"error", message}});
  }

  // Declared first, so it is constructed before the server and the site and destroyed after them.
  testing::LogCapture log_;
  testing::Api api_;
  testing::FakeTelegram site_{"127.0.0.2"};
  int64_t user_ = 0;
};

TEST_F(ImageProxyRouteTest, PassesImagesOnWithTheirTypeAndACacheHeader) {
  // A declared image type is passed on as it came, parameters included. The bytes decide when the
  // type is empty: FF D8 FF gives image/jpeg. The RIFF row is really the start of a WAV file and
  // still becomes image/webp, because the RIFF prefix alone is matched.
  const struct {
    const char* name;
    std::string type;  // upstream Content-Type ("" sends it empty)
    std::string body;
    std::string answered_type;
  } cases[] = {
      {"declared png", "image/png", kPng, "image/png"},
      {"svg passes unchanged", "image/svg+xml", "<svg/>", "image/svg+xml"},
      {"declared type kept as it came", "image/jpeg; charset=binary", kJpeg,
       "image/jpeg; charset=binary"},
      {"no type: jpeg bytes", "", kJpeg, "image/jpeg"},
      {"no type: png bytes", "", kPng, "image/png"},
      {"no type: anything starting RIFF", "", "RIFF0000WAVEfmt ", "image/webp"},
      {"an empty image", "image/gif", "", "image/gif"},
  };
  // Gives each case its own path, /img0, /img1 and so on, so that replies do not replace each
  // other.
  int n = 0;
  for (const auto& c : cases) {
    std::string path = "/img" + std::to_string(n++);
    site_.reply(path, image(c.type, c.body));
    Response res = proxy(url(path));
    ASSERT_EQ(res.status, 200) << c.name << ": " << res.body;
    EXPECT_EQ(res.body, c.body) << c.name;
    EXPECT_EQ(res.headers.value("Content-Type"), c.answered_type) << c.name;
    EXPECT_EQ(res.headers.value("Content-Length"), std::to_string(c.body.size())) << c.name;
    EXPECT_EQ(res.headers.value("Cache-Control"), "public, max-age=3600") << c.name;
    EXPECT_EQ(res.headers.value("Access-Control-Allow-Origin"), "*") << c.name;
  }
  EXPECT_TRUE(
      log_.contains("Proxying image for user " + std::to_string(user_) + ": " + url("/img0")));
  auto requests = site_.requests();
  ASSERT_FALSE(requests.empty());
  // Cases run in order, so the first recorded request is the one for /img0. It carries a desktop
  // browser's User-Agent, and its Referer is the site's root, not the image's path.
  EXPECT_EQ(requests[0].header("User-Agent"),
            "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like "
            "Gecko) Chrome/131.0.0.0 Safari/537.36");
  EXPECT_EQ(requests[0].header("Referer"), url("/"));
}

TEST_F(ImageProxyRouteTest, WhatIsNoImageIsRefused) {
  // The type prefix is matched with regard to case, so Image/PNG is refused even with PNG bytes.
  // Without a type, bytes that match no known signature are refused, and so is an empty body.
  const struct {
    std::string type;
    std::string body;
  } cases[] = {
      {"text/html", kJpeg},  // the bytes count only without a declared type
      {"Image/PNG", kPng},  {"", "x"}, {"", ""}, {"", "<html>"},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string path = "/not" + std::to_string(n++);
    site_.reply(path, image(c.type, c.body));
    Response res = proxy(url(path));
    EXPECT_EQ(res.status, 400) << c.type;
    EXPECT_EQ(res.body, error("Not an image")) << c.type;
  }
  EXPECT_TRUE(log_.contains("Invalid content type: text/html"));
  // No case declares this type; it is what a body without a type or known signature is taken for.
  EXPECT_TRUE(log_.contains("Invalid content type: application/octet-stream"));
}

TEST_F(ImageProxyRouteTest, LongImagesAreCutAtFiveMiB) {
  // The body is 6 MiB plus the signature, while 5 * 1024 * 1024 = 5242880 bytes come back.
  // Exceeding the limit is no error: the answer is 200, its Content-Length counts the cut body,
  // and the start is kept.
  site_.reply("/big", image("image/jpeg", kJpeg + std::string(6 * 1024 * 1024, 'x')));
  Response res = proxy(url("/big"));
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.body.size(), 5242880u);
  EXPECT_EQ(res.headers.value("Content-Length"), "5242880");
  EXPECT_EQ(res.body.substr(0, kJpeg.size()), kJpeg);
}

TEST_F(ImageProxyRouteTest, BadUrlsAndFailedFetches) {
  FakeReply missing = image("text/plain", "gone");
  missing.status = 404;
  site_.reply("/missing", missing);
  FakeReply loop;
  loop.status = 302;
  loop.headers = {{"Location", "/loop"}};
  site_.reply("/loop", loop);
  // Nothing listens on this port, so the connection itself fails.
  std::string refused = "http://127.0.0.2:" + std::to_string(testing::unusedLoopbackPort()) + "/a";

  // 400 means the URL was rejected before a fetch, 502 that the fetch failed. An upstream 404 is
  // therefore answered as 502 with the text HTTP 404. An empty logged skips the log check.
  const struct {
    std::string url;
    int status;
    std::string message_start;
    std::string logged;
  } cases[] = {
      {"", 400, "URL parameter is required", ""},
      {"shop.example/a.png", 400, "Invalid URL", "Invalid image URL: shop.example/a.png"},
      {"/a.png", 400, "Invalid URL", "Invalid image URL: /a.png"},
      {"http://exa mple/a.png", 400, "Invalid URL", "Invalid image URL: http://exa mple/a.png"},
      {url("/missing"), 502, "HTTP 404", "Image fetch returned status 404"},
      {url("/loop"), 502,
       "Error fetching image: Get \"" + url("/loop") + "\": stopped after 10 redirects",
       "Error fetching image: Get"},
      {refused, 502,
       "Error fetching image: Get \"" + refused + "\": ", "Error fetching image: Get \"" + refused},
      {"ftp://127.0.0.1/a.png", 502, "Error fetching image: Get \"ftp://127.0.0.1/a.png\": ",
       "Error fetching image: Get \"ftp://"},
  };
  for (const auto& c : cases) {
    Response res = proxy(c.url);
    EXPECT_EQ(res.status, c.status) << c.url;
    auto body = platform::parseJson(res.body);
    ASSERT_TRUE(body && body->is_object() && (*body)["error"].is_string()) << res.body;
    std::string message = (*body)["error"].get<std::string>();
    // Fetch errors end in text that depends on the system, so only their start is compared; the
    // fixed 400 messages must match in full.
    EXPECT_EQ(message.substr(0, c.message_start.size()), c.message_start) << c.url;
    if (c.status == 400) EXPECT_EQ(message, c.message_start) << c.url;
    EXPECT_EQ(res.headers.value("Access-Control-Allow-Origin"), "*") << c.url;
    if (!c.logged.empty()) EXPECT_TRUE(log_.contains(c.logged)) << c.url;
  }
}

TEST_F(ImageProxyRouteTest, OwnAndPrivateAddressesAreNeverFetched) {
  testing::FakeTelegram own;  // 127.0.0.1: the server's own loopback
  own.reply("/secret.png", image("image/png", kPng));
  FakeReply away;
  away.status = 302;
  away.headers = {{"Location", own.baseUrl() + "/secret.png"}};
  // The first hop is on the allowed address, so the refusal has to come when the redirect is
  // followed.
  site_.reply("/away.png", away);
  site_.reply("/open.png", image("image/png", kPng));

  // Loopback is named by address, by host name and through a redirect, followed by private IPv4,
  // private IPv6 and link-local targets. The message quotes the URL that was asked for, even where
  // the redirect's target is what was refused.
  for (const std::string& target : {
           own.baseUrl() + "/secret.png",
           "http://localhost:" + std::to_string(own.port()) + "/secret.png",
           url("/away.png"),
           std::string("http://10.0.0.1/a.png"),
           std::string("http://[fd00::1]/a.png"),
           std::string("http://169.254.169.254/latest/meta-data/"),
       }) {
    Response res = proxy(target);
    EXPECT_EQ(res.status, 502) << target;
    EXPECT_EQ(res.body, error("Error fetching image: Get \"" + target +
                              "\": destination address not allowed"))
        << target;
    EXPECT_TRUE(log_.contains("Error fetching image: Get \"" + target +
                              "\": destination address not allowed"))
        << target;
  }
  // An error answer alone would not prove this: the refusal must come before a request is sent.
  EXPECT_TRUE(own.requests().empty());
  // Shows that the filter still lets the opened address through.
  EXPECT_EQ(proxy(url("/open.png")).status, 200);

  // Without the setting the stand-in for a public site is refused as well.
  api_.app().outboundFilter.reset();
  // A null filter means the default refusals apply, not that filtering is off.
  Response res = proxy(url("/open.png"));
  EXPECT_EQ(res.status, 502);
  EXPECT_EQ(res.body, error("Error fetching image: Get \"" + url("/open.png") +
                            "\": destination address not allowed"));
}

TEST_F(ImageProxyRouteTest, HandlerWithoutACallerRefuses) {
  // Behind the route table the authentication step answers first; the adapter checks anyway.
  auto req = platform::http::Request::make("GET", "/api/wishlist/proxy-image?url=http://x/a");
  // Calls the adapter directly with a request that carries no user, bypassing the route table.
  Response res = server::authenticated(api_.app(), proxyImageHandler)(req);
  EXPECT_EQ(res.status, 401);
  EXPECT_EQ(res.body, error("Unauthorized"));
  EXPECT_TRUE(site_.requests().empty());
}

}  // namespace
}  // namespace zentrik::wishlist
