#pragma once

#include <cstdint>

#include "core/app.h"
#include "platform/http/deferred.h"
#include "platform/http/request.h"
#include "platform/http/response.h"
#include "platform/http/router.h"

namespace zentrik::core {

// The caller of a protected route, as the token check proved it. Never empty: `*user_id` and
// `user_id.value()` both read the id.
class UserId {
 public:
  explicit constexpr UserId(int64_t value) : value_(value) {}
  constexpr int64_t value() const { return value_; }
  constexpr int64_t operator*() const { return value_; }

 private:
  int64_t value_;
};

// The two shapes of a handler: a public one, and a protected one that gets its caller.
using PublicHandler = platform::http::Response (*)(App&, const platform::http::Request&);
using UserHandler = platform::http::Response (*)(App&, const platform::http::Request&, UserId);

// A protected handler that answers on the network thread without blocking (see
// platform::http::DeferredHandler).
using DeferredUserHandler = void (*)(App&, const platform::http::Request&, UserId,
                                     platform::http::DeferredReply);

// A public handler bound to the App.
platform::http::Handler withApp(App& app, PublicHandler handler);

// A protected handler bound to the App: it runs with the caller the token check stored with the
// request, and a request without one gets 401 {"error":"Unauthorized"} with CORS instead.
platform::http::Handler authenticated(App& app, UserHandler handler);
platform::http::DeferredHandler authenticated(App& app, DeferredUserHandler handler);

}  // namespace zentrik::core
