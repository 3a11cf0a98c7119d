/*
 * Builds the Referer for a parsed URL and rewords the redirect-limit message of a failed fetch,
 * passing an error with other text through unchanged.
 */
#include "wishlist/outside_fetch.h"

#include <string_view>

namespace zentrik::wishlist {

std::string siteReferer(const platform::text::ParsedUrl& url) {
  return url.scheme + "://" + url.host + "/";
}

platform::Error describeFetchError(platform::Error error) {
  constexpr std::string_view kClientWords = "Maximum (10) redirects followed";
  if (size_t pos = error.message.find(kClientWords); pos != std::string::npos)
    error.message.replace(pos, kClientWords.size(), "stopped after 10 redirects");
  return error;
}

}  // namespace zentrik::wishlist
