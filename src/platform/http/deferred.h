#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "platform/http/request.h"
#include "platform/http/response.h"

namespace boost::asio {
class io_context;
}

namespace zentrik::platform::http {

// The answer to a request that a route gives later, from the network thread that carries the
// connection (see Route::deferred). The connection waits, reading nothing more, until the answer
// is given or the route's ordinary handler is asked to give it instead; one of the two is called
// once. Copies share one target.
class DeferredReply {
 public:
  struct Target {
    virtual ~Target() = default;
    virtual void answer(Response response) = 0;
    virtual void fallBack() = 0;
    virtual boost::asio::io_context& context() = 0;
  };

  explicit DeferredReply(std::shared_ptr<Target> target) : target_(std::move(target)) {}

  // Sends `response`; call it on the network thread of context().
  void operator()(Response response) const { target_->answer(std::move(response)); }
  // Runs the route's ordinary handler on a worker, as if the route had no deferred one.
  void fallBack() const { target_->fallBack(); }
  // The network thread's event loop, where waiting on other sockets can be done.
  boost::asio::io_context& context() const { return target_->context(); }

 private:
  std::shared_ptr<Target> target_;
};

// Runs on the network thread and must not block: it starts the work and answers through the
// reply when it completes (or falls back to the ordinary handler).
using DeferredHandler = std::function<void(Request&, DeferredReply)>;

}  // namespace zentrik::platform::http
