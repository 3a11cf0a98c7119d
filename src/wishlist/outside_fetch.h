#pragma once

#include <string>

#include "core/app.h"
#include "platform/destination_filter.h"
#include "platform/result.h"
#include "platform/text/url_parse.h"

namespace zentrik::wishlist {

// The desktop browser that link previews and proxied images present themselves as: many shops
// answer other clients with a robot check or nothing at all.
inline constexpr const char* kDesktopUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/131.0.0.0 Safari/537.36";

// "<scheme>://<host>/": the Referer of a request to that URL's own site.
std::string siteReferer(const platform::text::ParsedUrl& url);

// Where fetches of addresses a user gave may connect (OUTBOUND_ALLOWED_NETWORKS opens ranges).
platform::DestinationFilter outboundFilter(const core::App& app);

// The URL's host without port or IPv6 brackets, as name resolution takes it.
std::string hostName(const platform::text::ParsedUrl& url);

// A failed fetch described in the usual words ("stopped after 10 redirects" for a redirect loop).
platform::Error describeFetchError(platform::Error error);

}  // namespace zentrik::wishlist
