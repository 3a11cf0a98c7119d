/*
 * Small helpers for fetching addresses that users give: they derive the Referer and the bare host
 * name from a parsed URL, pick the destination filter and reword fetch errors.
 */
#include "wishlist/outside_fetch.h"

#include <string_view>

namespace zentrik::wishlist {

std::string siteReferer(const platform::text::ParsedUrl& url) {
  return url.scheme + "://" + url.host + "/";
}

platform::DestinationFilter outboundFilter(const core::App& app) {
  // Without a filter on the app, a default-constructed one applies.
  return app.outboundFilter ? *app.outboundFilter : platform::DestinationFilter();
}

std::string hostName(const platform::text::ParsedUrl& url) {
  std::string_view host = url.host;
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    // "[::1]:8080" has its bracket at 4, so three characters from 1 give "::1".
    return std::string(host.substr(1, close == std::string_view::npos ? close : close - 1));
  }
  // Without a colon rfind gives npos, which keeps the whole host.
  return std::string(host.substr(0, host.rfind(':')));
}

platform::Error describeFetchError(platform::Error error) {
  constexpr std::string_view kClientWords = "Maximum (10) redirects followed";
  if (size_t pos = error.message.find(kClientWords); pos != std::string::npos)
    error.message.replace(pos, kClientWords.size(), "stopped after 10 redirects");
  return error;
}

}  // namespace zentrik::wishlist
