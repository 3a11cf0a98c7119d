/*
 * Checks the route that reads title, image, price and description from a web page for the
 * wishlist. The handler first makes a plain HTTP request dressed as a browser and, when that
 * yields too little, falls back to headless Chromium for the missing fields. Failed fetches still
 * answer 200 with whatever was found, so many tests read the log to learn which method ran and why
 * it failed. Tests about the plain request often point chromium_path at a nonexistent file, which
 * makes the fallback fail predictably. The last test works without the route and checks the limit
 * on simultaneous browsers.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "platform/browser/browser.h"
#include "platform/json.h"
#include "server/config.h"
#include "support/api.h"
#include "support/fake_telegram.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/scoped_setting.h"
#include "wishlist/link_metadata_handlers.h"

namespace zentrik::wishlist {
namespace {

using platform::http::Response;
using testing::FakeReply;

FakeReply html(std::string body) {
  FakeReply r;
  r.content_type = "text/html; charset=utf-8";
  r.body = std::move(body);
  return r;
}

std::string gzipOf(const std::string& data) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // format.
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // Sized for the worst case plus some spare room, so that the single deflate call with Z_FINISH
  // can complete the stream.
  std::string out(deflateBound(&zs, data.size()) + 32, '\0');
  // next_in may be declared without const; deflate reads the input and does not change it.
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  // Cuts off the unused zero bytes, leaving just the stream that was written.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// The filter start-up builds with OUTBOUND_ALLOWED_NETWORKS=127.0.0.2/32: the fake sites on
// 127.0.0.2 stand for public ones, while 127.0.0.1 stays the server's own loopback.
std::shared_ptr<const platform::DestinationFilter> filterOpening127002() {
  // Has to be set before readConfig runs and is not needed once the configuration has been parsed.
  testing::ScopedEnv allowed("OUTBOUND_ALLOWED_NETWORKS", "127.0.0.2/32");
  server::Config config = server::readConfig();
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns one.
  EXPECT_EQ(config.outbound_allowed_networks_error, "");
  return std::make_shared<const platform::DestinationFilter>(config.outbound_allowed_networks);
}

class LinkMetadataRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user_ = api_.createUser("alice@example.com");
    api_.app().outboundFilter = filterOpening127002();
  }

  // Takes the raw body so that tests can also send malformed JSON; metadataOf builds a well-formed
  // one.
  Response metadata(const std::string& body) {
    return api_.callAs(user_, "POST", "/api/wishlist/metadata", body);
  }
  Response metadataOf(const std::string& url) {
    return metadata(platform::Json{{"url", url}}.dump());
  }
  std::string url(const std::string& path) const { return site_.baseUrl() + path; }

  testing::LogCapture log_;
  testing::Api api_;
  testing::FakeTelegram site_{"127.0.0.2"};
  int64_t user_ = 0;
};

TEST_F(LinkMetadataRouteTest, BodyWithoutAUsableUrlIsRefused) {
  // The last row spells its key URL in capitals and is still told "Invalid URL" rather than "URL
  // is required", so the key is matched without regard to case. An empty body is reported as EOF,
  // while an empty object parses and only lacks the URL.
  const struct {
    const char* body;
    const char* error;
    const char* logged;
  } cases[] = {
      {"not json", "Invalid request body", "Error decoding metadata request body: "},
      {R"({"url": 5})", "Invalid request body", "Error decoding metadata request body: "},
      {"", "Invalid request body", "Error decoding metadata request body: EOF"},
      {"{}", "URL is required", "Empty URL in metadata request"},
      {R"({"url": "", "other": 1})", "URL is required", "Empty URL in metadata request"},
      {R"({"url": "http://exa mple.com/"})", "Invalid URL",
       R"(Invalid URL format: http://exa mple.com/, error: parse "http://exa mple.com/": )"
       R"(invalid character " " in host name)"},
      {R"({"URL": "http://host:x/"})", "Invalid URL", "Invalid URL format: http://host:x/"},
  };
  for (const auto& c : cases) {
    Response res = metadata(c.body);
    EXPECT_EQ(res.status, 400) << c.body;
    EXPECT_EQ(res.body, platform::writeJson(platform::Json{{"error", c.error}})) << c.body;
    EXPECT_EQ(res.headers.value("Access-Control-Allow-Origin"), "*") << c.body;
    EXPECT_TRUE(log_.contains(c.logged)) << c.body;
  }
  EXPECT_TRUE(site_.requests().empty());
}

TEST_F(LinkMetadataRouteTest, PlainRequestDressedAsABrowserReadsThePage) {
  // Each field has a trap: og:title must win over the title element, &amp; must be decoded, the
  // image path is relative, and the first JSON-LD block offers a price of 0, which has to be
  // passed over. The second price uses a decimal comma, so 2490,50 becomes 2490.5.
  site_.reply("/item", html(R"(<html><head><title>ignored</title>)"
                            R"(<meta property="og:title" content="Чайник &amp; чашки">)"
                            R"(<meta property="og:image" content="/img/k.jpg">)"
                            R"(<meta property="og:description" content="Сталь">)"
                            R"(<script type="application/ld+json">{"offers":{"price":"0"}})"
                            R"(</script><script type="application/ld+json">{"price":"2490,50"})"
                            R"(</script></head></html>)"));
  Response res = metadataOf(url("/item?id=7"));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.headers.value("Content-Type"), "application/json");
  EXPECT_EQ(res.headers.value("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(res.body, R"({"title":"Чайник \u0026 чашки","image":")" + url("/img/k.jpg") +
                          R"(","price":2490.5,"description":"Сталь"})"
                          "\n");
  EXPECT_TRUE(log_.contains("Extracting metadata for URL: " + url("/item?id=7")));
  EXPECT_TRUE(
      log_.contains("HTTP method successfully extracted metadata for URL " + url("/item?id=7")));
  // The plain request filled the fields, so no browser may be tried.
  EXPECT_FALSE(log_.contains("Chrome fallback"));

  auto requests = site_.requests();
  // Exactly one request: the image is reported by URL and not fetched.
  ASSERT_EQ(requests.size(), 1u);
  const testing::RecordedRequest& r = requests[0];
  EXPECT_EQ(r.method, "GET");
  // The query is sent along, although the fake site's reply is registered for the path alone.
  EXPECT_EQ(r.target, "/item?id=7");
  EXPECT_EQ(r.header("User-Agent"),
            "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like "
            "Gecko) Chrome/131.0.0.0 Safari/537.36");
  EXPECT_EQ(r.header("Accept-Language"), "ru-RU,ru;q=0.9,en-US;q=0.8,en;q=0.7");
  EXPECT_EQ(r.header("Accept-Encoding"), "gzip, deflate, br, zstd");
  EXPECT_EQ(r.header("Sec-Ch-Ua"),
            R"("Google Chrome";v="131", "Chromium";v="131", "Not_A Brand";v="24")");
  EXPECT_EQ(r.header("Sec-Ch-Ua-Platform"), R"("macOS")");
  EXPECT_EQ(r.header("Sec-Fetch-User"), "?1");
  EXPECT_EQ(r.header("DNT"), "1");
  EXPECT_EQ(r.header("Referer"), url("/"));
}

TEST_F(LinkMetadataRouteTest, RedirectsAreFollowedAndImagesResolveAgainstTheRequestedSite) {
  // The page moved to another host name of the same server; the relative image still resolves
  // against the host that was asked for.
  FakeReply moved;
  moved.status = 302;
  moved.headers = {
      {"Location", "http://[::ffff:127.0.0.2]:" + std::to_string(site_.port()) + "/new"}};
  site_.reply("/old", moved);
  // Puts content ahead of property and names the image through twitter:image, so neither attribute
  // order nor the og: names may be assumed.
  site_.reply("/new", html(R"(<meta content="Moved" property="og:title">)"
                           R"(<meta name="twitter:image" content="pics/a.png">)"));
  Response res = metadataOf(url("/old"));
  ASSERT_EQ(res.status, 200);
  // pics/a.png resolves against /old on the first host. Fields that were not found are left out
  // instead of being written as null.
  EXPECT_EQ(res.body, R"({"title":"Moved","image":")" + url("/pics/a.png") + "\"}\n");
}

TEST_F(LinkMetadataRouteTest, GzipBodyIsReadByItsSignatureAlone) {
  // The reply claims to be plain HTML, so the gzip signature at the start of the body is the one
  // hint that it has to be unpacked.
  FakeReply page = html(gzipOf(R"(<title>Packed &quot;page&quot;</title>)"));  // no encoding header
  site_.reply("/gz", page);
  Response res = metadataOf(url("/gz"));
  EXPECT_EQ(res.body, R"({"title":"Packed \"page\""})"
                      "\n");
}

TEST_F(LinkMetadataRouteTest, OnlyTheFirst512KiBAreRead) {
  // 600 KiB of spaces exceeds the 512 KiB limit by itself, so a title placed after it is out of
  // reach and one placed before it is not.
  std::string padding(600 * 1024, ' ');
  // Without this an installed browser could load the whole page and supply the title that the
  // plain request must miss.
  testing::ScopedSetting no_browser(api_.app().config.chromium_path, "/nonexistent/chromium");
  site_.reply("/late", html("<html>" + padding + "<title>Too late</title></html>"));
  site_.reply("/early", html("<html><title>Early</title>" + padding + "</html>"));
  // Cut at the limit, a gzip stream no longer decodes and its compressed bytes hold nothing.
  // A page that compresses as pages do up front, then noise that does not compress at all, so
  // the stream is longer than the limit.
  std::string page = "<html><head><title>Zipped</title></head><body>";
  for (int i = 0; i < 5000; ++i) page += "<div class=\"item\">" + std::to_string(i) + "</div>";
  // The fixed seed gives the same bytes on each run.
  std::mt19937 noise(7);
  // 700 * 1024 = 716800 random bytes barely shrink, which keeps the compressed stream above 524288
  // bytes.
  for (int i = 0; i < 700 * 1024; ++i) page += static_cast<char>(noise() & 0xFF);
  std::string zipped = gzipOf(page);
  // These two checks concern the sample, not the server: the stream must be long enough to be cut,
  // and its title must not be readable in the compressed bytes.
  ASSERT_GT(zipped.size(), 512u * 1024);
  ASSERT_EQ(zipped.find("Zipped"), std::string::npos);
  site_.reply("/big-gz", html(zipped));

  EXPECT_EQ(metadataOf(url("/late")).body, "{}\n");
  EXPECT_EQ(metadataOf(url("/early")).body, R"({"title":"Early"})"
                                            "\n");
  EXPECT_EQ(metadataOf(url("/big-gz")).body, "{}\n");
}

TEST_F(LinkMetadataRouteTest, FailedFetchesAnswerWhatWasFound) {
  testing::ScopedSetting no_browser(api_.app().config.chromium_path, "/nonexistent/chromium");
  FakeReply loop;
  loop.status = 302;
  loop.headers = {{"Location", "/loop"}};
  site_.reply("/loop", loop);
  // This page has a title, but it belongs to an error answer and must not be reported as the
  // item's.
  FakeReply missing = html("<title>Not here</title>");
  missing.status = 404;
  site_.reply("/missing", missing);
  // The loopback port has no listener, so this case ends in a connection error and adds nothing to
  // the site's request count.
  std::string refused = "http://127.0.0.2:" + std::to_string(testing::unusedLoopbackPort()) + "/";

  const struct {
    std::string url;
    std::string logged;
  } cases[] = {
      {url("/loop"), "HTTP method failed for URL " + url("/loop") + ": error fetching URL: Get \"" +
                         url("/loop") + "\": stopped after 10 redirects"},
      {url("/missing"), "HTTP method failed for URL " + url("/missing") + ": HTTP 404: Not Found"},
      {refused, "HTTP method failed for URL " + refused + ": error fetching URL: Get \"" + refused},
  };
  for (const auto& c : cases) {
    Response res = metadataOf(c.url);
    EXPECT_EQ(res.status, 200) << c.url;
    // A failed fetch is not an error to the caller: the answer is 200 with an empty object.
    EXPECT_EQ(res.body, "{}\n") << c.url;
    EXPECT_TRUE(log_.contains(c.logged)) << c.url;
    EXPECT_TRUE(log_.contains("HTTP method didn't return enough data for URL " + c.url +
                              ", trying Chrome fallback"))
        << c.url;
    // Naming the configured path proves that the fallback was reached and stopped at starting the
    // browser.
    EXPECT_TRUE(log_.contains("Chrome fallback failed for URL " + c.url +
                              ": error extracting metadata via Chrome: CHROMIUM_PATH "
                              "/nonexistent/chromium is not an executable file"))
        << c.url;
  }
  // 1 first request + 10 redirects followed, then the client gave up.
  EXPECT_EQ(site_.requests().size(), 11u + 1u);
}

TEST_F(LinkMetadataRouteTest, UrlWithoutSchemeSkipsBothMethods) {
  // With this path an attempted browser start would log "Chrome fallback failed", so the absence
  // of that line shows that none was attempted.
  testing::ScopedSetting no_browser(api_.app().config.chromium_path, "/nonexistent/chromium");
  Response res = metadataOf("shop.example/item");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "{}\n");
  EXPECT_TRUE(log_.contains(
      "HTTP method failed for URL shop.example/item: invalid URL format: shop.example/item"));
  EXPECT_FALSE(log_.contains("Chrome fallback failed"));

  // Other schemes never reach the browser either, and the client refuses them.
  res = metadataOf("file:///etc/passwd");
  EXPECT_EQ(res.body, "{}\n");
  EXPECT_TRUE(log_.contains("HTTP method failed for URL file:///etc/passwd: invalid URL format"));
  // The log covers the whole test, so this holds for both requests.
  EXPECT_FALSE(log_.contains("Chrome fallback failed"));
}

TEST_F(LinkMetadataRouteTest, HeadlessBrowserFillsOnlyWhatThePlainRequestLacked) {
  // The test needs a real browser and is skipped, not failed, on a machine without one.
  if (auto found = platform::browser::findChromium(); !found)
    GTEST_SKIP() << "chromium is not installed: " << found.error().message;
  // The title and image exist only after the page's own script ran; the plain request sees the
  // description and the price, which stay as it found them.
  site_.reply("/dyn", html(R"(<html><head>)"
                           R"(<meta property="og:description" content="Plain description">)"
                           R"(<script type="application/ld+json">{"price": 100}</script>)"
                           R"(<script>
  document.title = '  Built by script  ';
  const m = document.createElement('meta');
  m.setAttribute('property', 'og:image');
  m.setAttribute('content', '/dyn.png');
  document.head.appendChild(m);
  document.querySelector('meta[property="og:description"]').content = 'Changed';
  document.querySelector('script[type="application/ld+json"]').textContent = '{"price": 200}';
</script></head><body>x</body></html>)"));
  Response res = metadataOf(url("/dyn"));
  ASSERT_EQ(res.status, 200);
  // The title arrives without the spaces around it, and the script's relative image path is
  // resolved like one found in plain HTML.
  EXPECT_EQ(res.body, R"({"title":"Built by script","image":")" + url("/dyn.png") +
                          R"(","price":100,"description":"Plain description"})"
                          "\n");
  EXPECT_TRUE(log_.contains("Chrome fallback provided title: Built by script"));
  EXPECT_TRUE(log_.contains("Chrome fallback provided image: " + url("/dyn.png")));
}

TEST_F(LinkMetadataRouteTest, HeadlessBrowserRobotCheckKeepsOnlyAPrice) {
  if (auto found = platform::browser::findChromium(); !found)
    GTEST_SKIP() << "chromium is not installed: " << found.error().message;
  // The script creates both the title and the price, so the plain request finds nothing and the
  // price can only come from the browser.
  site_.reply("/check", html(R"(<html><head><script>
  document.title = 'Я не робот';
  const m = document.createElement('meta');
  m.setAttribute('property', 'product:price:amount');
  m.setAttribute('content', '499.5');
  document.head.appendChild(m);
</script></head><body>check</body></html>)"));
  Response res = metadataOf(url("/check"));
  ASSERT_EQ(res.status, 200);
  // The title marks the page as a robot check, so it is dropped, while the price of 499.5 is kept.
  EXPECT_EQ(res.body, R"({"price":499.5})"
                      "\n");
}

TEST_F(LinkMetadataRouteTest, OwnAndPrivateAddressesAreNeverFetched) {
  testing::ScopedSetting no_browser(api_.app().config.chromium_path, "/nonexistent/chromium");
  testing::FakeTelegram own;  // 127.0.0.1: the server's own loopback
  own.reply("/secret", html("<title>Internal</title>"));
  FakeReply away;
  away.status = 302;
  // The redirect leads from the allowed address to the server's own loopback.
  away.headers = {{"Location", own.baseUrl() + "/secret"}};
  site_.reply("/away", away);
  const std::string by_name = "http://localhost:" + std::to_string(own.port()) + "/secret";
  const std::string refusal = "destination address not allowed";

  // The fallback checks the destination before it looks for the browser. A refused host therefore
  // logs the address refusal, while /away, whose own host is allowed, gets as far as the missing
  // executable.
  const struct {
    std::string url;
    bool browser_tried;  // only a host with an allowed address gets as far as a browser
  } cases[] = {
      {own.baseUrl() + "/secret", false},
      {by_name, false},
      {url("/away"), true},
      {"http://10.20.30.40/", false},
      {"http://169.254.169.254/latest/meta-data/", false},
  };
  for (const auto& c : cases) {
    Response res = metadataOf(c.url);
    EXPECT_EQ(res.status, 200) << c.url;
    EXPECT_EQ(res.body, "{}\n") << c.url;
    // The message quotes the requested URL, also for /away, where the redirect's target is what
    // was refused.
    EXPECT_TRUE(log_.contains("HTTP method failed for URL " + c.url +
                              ": error fetching URL: Get \"" + c.url + "\": " + refusal))
        << c.url;
    std::string fallback =
        "Chrome fallback failed for URL " + c.url +
        ": error extracting metadata via Chrome: " + (c.browser_tried ? "CHROMIUM_PATH" : refusal);
    EXPECT_TRUE(log_.contains(fallback)) << c.url;
  }
  // Neither the direct addresses nor the redirect produced a request to the loopback server.
  EXPECT_TRUE(own.requests().empty());

  // Without the setting the stand-in for a public site is refused as well.
  api_.app().outboundFilter.reset();
  site_.reply("/item", html("<title>Item</title>"));
  EXPECT_EQ(metadataOf(url("/item")).body, "{}\n");
  EXPECT_TRUE(log_.contains("Chrome fallback failed for URL " + url("/item") +
                            ": error extracting metadata via Chrome: " + refusal));
  // Counts the plain fetch of /away; /item must not have reached the site.
  EXPECT_EQ(site_.requests().size(), 1u) << "only the redirect above";
}

TEST_F(LinkMetadataRouteTest, HeadlessBrowserReachesOnlyAllowedAddresses) {
  if (auto found = platform::browser::findChromium(); !found)
    GTEST_SKIP() << "chromium is not installed: " << found.error().message;
  testing::FakeTelegram own;
  const std::string inside = own.baseUrl();
  // The page builds its preview from a script of its own site, and also names the server's own
  // loopback in every way a page can: a frame, a script, an image, a fetch, a WebSocket and a
  // redirect through its own site.
  site_.reply("/own.js", [] {
    // The lambda is called on the spot, building the reply within the argument.
    FakeReply r;
    r.content_type = "text/javascript";
    r.body = "document.title = 'Built';";
    return r;
  }());
  FakeReply away;
  away.status = 302;
  away.headers = {{"Location", inside + "/redirected.png"}};
  site_.reply("/away.png", away);
  // The fetch is a POST with a plain text body, which a browser sends to another origin without a
  // preflight, so it would reach the loopback server if the address were not blocked. The catch
  // handlers keep blocked calls from raising script errors.
  site_.reply("/page", html("<html><head><script src='/own.js'></script>"
                            "<script src='" +
                            inside +
                            "/s.js'></script></head><body>"
                            "<img src='" +
                            inside +
                            "/i.png'><img src='/away.png'>"
                            "<iframe src='" +
                            inside +
                            "/frame'></iframe>"
                            "<script>fetch('" +
                            inside +
                            "/api', {method: 'POST', body: 'x'})"
                            ".catch(() => {}); try { new WebSocket('ws://127.0.0.1:" +
                            std::to_string(own.port()) +
                            "/ws'); } catch (e) {}</script>"
                            "</body></html>"));
  Response res = metadataOf(url("/page"));
  ASSERT_EQ(res.status, 200);
  // This title is set by /own.js alone, so it proves that the page ran in the browser and that its
  // own site stayed reachable.
  EXPECT_EQ(res.body, R"({"title":"Built"})"
                      "\n");
  auto seen = site_.requests();
  EXPECT_TRUE(
      std::any_of(seen.begin(), seen.end(), [](const auto& r) { return r.path == "/own.js"; }));
  // Shows that the redirect was really served. Otherwise the silence of the loopback server could
  // just mean that the image was never asked for.
  EXPECT_TRUE(
      std::any_of(seen.begin(), seen.end(), [](const auto& r) { return r.path == "/away.png"; }));
  // The streamed message is evaluated only when the check fails, that is when the list has an
  // element 0.
  EXPECT_TRUE(own.requests().empty()) << own.requests()[0].target;

  // A page that is itself the redirect's target fails inside the browser.
  site_.reply("/moved", [&] {
    FakeReply r;
    r.status = 302;
    r.headers = {{"Location", inside + "/page"}};
    return r;
  }());
  res = metadataOf(url("/moved"));
  EXPECT_EQ(res.body, "{}\n");
  // The browser reports the blocked redirect target as an unreachable address, and the caller
  // again gets an empty object.
  EXPECT_TRUE(log_.contains("Chrome fallback failed for URL " + url("/moved") +
                            ": error extracting metadata via Chrome: page load error "
                            "net::ERR_ADDRESS_UNREACHABLE"));
  EXPECT_TRUE(own.requests().empty());
}

TEST(HeadlessBrowserPlacesTest, AFifthBrowserWaitsForAPlaceWithinItsTimeOut) {
  platform::browser::LaunchOptions no_browser;
  // The executable does not exist, so no browser starts. Its error message serves below as the
  // sign that a call got past the wait for a place.
  no_browser.executable = "/nonexistent/chromium";
  const platform::DestinationFilter destinations(*platform::parseIpNetworkList("127.0.0.2/32"));
  const std::string url = "http://127.0.0.2:1/item";
  // A place stays taken for as long as its object lives, so the vector holds the places and
  // removing an element gives one back.
  std::vector<platform::Slots::Place> taken;
  for (int i = 0; i < 4; ++i) {
    // The deadline is the current moment, so each call has to find a free place at once. Four
    // succeed, which leaves none for the next caller.
    auto place = browserSlots().acquire(std::chrono::steady_clock::now());
    ASSERT_TRUE(place) << i;
    taken.push_back(std::move(*place));
  }
  auto started = std::chrono::steady_clock::now();
  // Runs into the 300 ms limit because none of the four places is given back meanwhile.
  auto waited =
      extractMetadataViaChrome(url, destinations, std::chrono::milliseconds(300), no_browser);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().message,
            "error extracting metadata via Chrome: no browser free within 300 ms");
  // The elapsed time shows that the call really waited and did not give up as soon as it found no
  // place.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));

  // A place that frees while the request waits is taken: the request goes on to start its
  // browser (which here does not exist).
  std::thread freeing([&] {
    // The delay gives the main thread time to start waiting. Should the place be freed earlier,
    // the call simply takes it and the checks still hold.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    taken.pop_back();
  });
  // 20 seconds is far more than the 100 ms until a place frees, so a slow machine does not turn
  // this into a time-out.
  auto served = extractMetadataViaChrome(url, destinations, std::chrono::seconds(20), no_browser);
  // Joined before the ASSERT, which may leave the function early: destroying a thread that is
  // still joinable ends the program, and the lambda uses taken by reference.
  freeing.join();
  ASSERT_FALSE(served);
  // The complaint about the executable, in place of "no browser free", proves that the freed place
  // was taken.
  EXPECT_EQ(served.error().message,
            "error extracting metadata via Chrome: CHROMIUM_PATH /nonexistent/chromium is not an "
            "executable file");
}

}  // namespace
}  // namespace zentrik::wishlist
