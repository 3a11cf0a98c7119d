#include "wishlist/link_metadata_handlers.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/browser/browser.h"
#include "platform/gzip.h"
#include "platform/http_client.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/text/url_parse.h"
#include "server/reply.h"
#include "wishlist/outside_fetch.h"

namespace zentrik::wishlist {
namespace {

using platform::http::Request;
using platform::http::Response;

constexpr std::chrono::seconds kTimeout{30};
constexpr int kMaxBrowsers = 4;
// A longer page is cut, not refused. The tags sought normally stand in the page's head, so its
// beginning is usually enough.
constexpr size_t kMaxPageBytes = 512 * 1024;
// The read limit counts received bytes; this bounds what a small gzip body may expand to.
constexpr size_t kMaxDecompressedBytes = 8 * 1024 * 1024;

// The headers are the same for each page except the Referer, which siteReferer derives from the
// requested URL.
platform::HttpHeaders browserHeaders(const platform::text::ParsedUrl& url) {
  return {
      {"User-Agent", kDesktopUserAgent},
      {"Accept",
       "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/"
       "*;q=0.8,application/signed-exchange;v=b3;q=0.7"},
      {"Accept-Language", "ru-RU,ru;q=0.9,en-US;q=0.8,en;q=0.7"},
      {"Accept-Encoding", "gzip, deflate, br, zstd"},
      {"Connection", "keep-alive"},
      {"Upgrade-Insecure-Requests", "1"},
      {"Sec-Fetch-Dest", "document"},
      {"Sec-Fetch-Mode", "navigate"},
      {"Sec-Fetch-Site", "none"},
      {"Sec-Fetch-User", "?1"},
      {"Sec-Ch-Ua", R"("Google Chrome";v="131", "Chromium";v="131", "Not_A Brand";v="24")"},
      {"Sec-Ch-Ua-Mobile", "?0"},
      {"Sec-Ch-Ua-Platform", R"("macOS")"},
      {"Cache-Control", "max-age=0"},
      {"DNT", "1"},
      {"Referer", siteReferer(url)},
  };
}

bool isWebScheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

}  // namespace

platform::Slots& browserSlots() {
  static platform::Slots* slots = new platform::Slots(kMaxBrowsers);
  return *slots;
}

platform::Result<LinkMetadataResponse> extractMetadataViaHTTP(
    const std::string& url, const platform::DestinationFilter& destinations) {
  auto parsed = platform::text::parseUrl(url);
  if (!parsed || parsed->scheme.empty() || parsed->host.empty())
    return platform::errorf("invalid URL format: {}", url);

  platform::HttpRequest request;
  request.url = platform::text::requestUrl(*parsed);
  request.headers = browserHeaders(*parsed);
  request.timeout = kTimeout;
  request.max_redirects = 10;
  request.max_response_bytes = kMaxPageBytes;
  request.destinations = destinations;

  // A short pause first: a burst of requests the moment a link is pasted looks like a bot.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto response = platform::httpRequest(request);
  if (!response)
    return platform::wrap("error fetching URL: ", describeFetchError(response.error()));
  if (response->status < 200 || response->status > 299) {
    return platform::errorf("HTTP {}: {}", response->status,
                            platform::http::statusReason(static_cast<int>(response->status)));
  }

  std::string page = std::move(response->body);
  if (platform::looksGzipped(page)) {
    // Only the first two bytes decide; a cut or broken stream leaves the bytes as received.
    if (auto inflated = platform::gunzip(page, kMaxDecompressedBytes)) page = std::move(*inflated);
  }
  return extractMetadataFromHtml(page, parsed->scheme, parsed->host);
}

platform::Result<LinkMetadataResponse> extractMetadataViaChrome(
    const std::string& url, const platform::DestinationFilter& destinations,
    std::chrono::milliseconds timeout, const platform::browser::LaunchOptions& browser) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + timeout;
  auto read = [&]() -> platform::Result<platform::OrderedJson> {
    auto parsed = platform::text::parseUrl(url);
    if (!parsed || parsed->host.empty()) return platform::errorf("invalid URL format: {}", url);
    if (platform::Status open = destinations.checkHost(hostName(*parsed)); !open)
      return open.error();
    auto place = browserSlots().acquire(deadline);
    if (!place) return platform::errorf("no browser free within {} ms", timeout.count());
    platform::browser::LaunchOptions options = browser;
    options.flags = {"--headless", "--disable-gpu", "--disable-dev-shm-usage"};
    options.timeout =
        std::max(std::chrono::milliseconds(1),
                 std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
    options.destinations = destinations;
    auto browser = platform::browser::Browser::launch(options);
    if (!browser) return browser.error();
    if (platform::Status s = (*browser)->navigate(url); !s) return s.error();
    if (platform::Status s = (*browser)->waitVisible("body"); !s) return s.error();
    if (platform::Status s = (*browser)->sleep(std::chrono::seconds(2)); !s) return s.error();
    auto value = (*browser)->evaluate(kPageMetadataScript);
    if (!value) return value.error();
    if (!value->is_object()) return platform::errorf("page script gave {}", value->dump());
    return value;
  };
  auto value = read();
  if (!value) return platform::wrap("error extracting metadata via Chrome: ", value.error());
  return metadataFromPageScript(*value);
}

Response extractLinkMetadataHandler(server::App& app, const Request& req) {
  auto body = platform::parseJsonObject(req.body());
  platform::Result<std::string> url =
      body ? platform::getString(*body, "url") : platform::Result<std::string>(body.error());
  if (!url) {
    platform::logf("Error decoding metadata request body: {}", url.error().message);
    return server::sendErrorWithCORS("Invalid request body", 400);
  }
  if (url->empty()) {
    platform::logf("Empty URL in metadata request");
    return server::sendErrorWithCORS("URL is required", 400);
  }
  auto parsed = platform::text::parseUrl(*url);
  if (!parsed) {
    platform::logf("Invalid URL format: {}, error: {}", *url, parsed.error().message);
    return server::sendErrorWithCORS("Invalid URL", 400);
  }

  platform::logf("Extracting metadata for URL: {}", *url);
  const platform::DestinationFilter destinations = outboundFilter(app);
  platform::browser::LaunchOptions browser;
  browser.executable = app.config.chromium_path;
  browser.run_as_user = app.config.chromium_user;
  LinkMetadataResponse result;
  if (auto found = extractMetadataViaHTTP(*url, destinations)) {
    result = std::move(*found);
  } else {
    platform::logf("HTTP method failed for URL {}: {}", *url, found.error().message);
  }

  if (!result.title.empty() || !result.image.empty()) {
    platform::logf("HTTP method successfully extracted metadata for URL {}", *url);
  } else {
    platform::logf("HTTP method didn't return enough data for URL {}, trying Chrome fallback",
                   *url);
    // Only web pages go to the browser: it would open file: and other local schemes too.
    if (isWebScheme(parsed->scheme)) {
      if (auto headless =
              extractMetadataViaChrome(*url, destinations, std::chrono::seconds(30), browser);
          !headless) {
        platform::logf("Chrome fallback failed for URL {}: {}", *url, headless.error().message);
      } else {
        if (result.title.empty() && !headless->title.empty()) {
          result.title = headless->title;
          platform::logf("Chrome fallback provided title: {}", result.title);
        }
        if (result.image.empty() && !headless->image.empty()) {
          result.image = headless->image;
          platform::logf("Chrome fallback provided image: {}", result.image);
        }
        if (result.description.empty()) result.description = headless->description;
        if (!result.price) result.price = headless->price;
      }
    }
  }
  return server::jsonWithCORS(200, toJson(result));
}

}  // namespace zentrik::wishlist
