#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/http/deferred.h"
#include "platform/http/request.h"
#include "platform/http/response.h"
#include "platform/result.h"

namespace zentrik::platform::http {

using Handler = std::function<Response(Request&)>;
using Middleware = std::function<Response(Request&, const Handler& next)>;

// A route's own cap on the request body and the answer sent (and the connection closed) when a
// body is larger; replaces the server-wide cap for that route.
struct BodyLimit {
  std::uint64_t bytes = 0;
  Response response;
};

class Router;

// A path and what answers it, one handler per method: a request whose method the route does not
// take goes on to the routes after it (and ends in the router's 405 when none takes it).
class Route {
 public:
  Route& get(Handler handler) { return on("GET", std::move(handler)); }
  Route& post(Handler handler) { return on("POST", std::move(handler)); }
  Route& put(Handler handler) { return on("PUT", std::move(handler)); }
  Route& del(Handler handler) { return on("DELETE", std::move(handler)); }
  Route& on(std::string_view method, Handler handler);
  // Takes OPTIONS (the CORS preflight) and answers it with a copy of `answer`, before any
  // middleware and on the network thread. A route without one refuses OPTIONS with the 405.
  Route& preflight(Response answer);
  // The same with an answer of the route's own making; it must not block either.
  Route& preflight(Handler answer);
  Route& bodyLimit(BodyLimit limit);
  // Runs the handlers on the network thread instead of the worker pool. Only for handlers that
  // never block (no database, no outgoing calls, no hashing): a blocked network thread stalls
  // every connection it carries.
  Route& runInline(bool on = true);
  // Gives `method`, which the route already takes, a second handler that answers on the network
  // thread without blocking (see DeferredHandler). It is used only when every middleware of the
  // route's chain is a non-blocking one that let the request through; otherwise, and whenever
  // the deferred handler falls back, the ordinary handler answers on a worker.
  Route& deferred(std::string_view method, DeferredHandler handler);

  const std::string& pathTemplate() const { return template_; }
  // The answer given to preflight(Response), and the start of its head serialized once
  // (appendHeadStart); nullptr for a route whose preflight is a handler or that has none.
  struct FixedAnswer {
    Response answer;
    std::string head_start;
    bool has_date = false;
  };
  const FixedAnswer* fixedPreflight() const { return fixed_preflight_.get(); }
  const std::optional<BodyLimit>& limit() const { return limit_; }
  bool isInline() const { return inline_; }
  bool acceptsMethod(std::string_view method) const;

 private:
  friend class Router;
  struct Piece {
    enum Kind { kLiteral, kSegment, kRest } kind;
    std::string text;  // literal text, or the variable's name
  };
  struct MethodHandler {
    std::string method;  // upper case
    Handler handler;
    DeferredHandler deferred;
  };

  bool matchPath(std::string_view path, Request* req) const;
  // The handler of a method the route takes (the preflight's for OPTIONS when it has one).
  const Handler* handlerFor(std::string_view method) const;

  std::string template_;
  std::vector<Piece> pieces_;
  std::vector<MethodHandler> handlers_;
  Handler any_method_;  // set by Router::handle: one handler for `methods_` (empty: any method)
  bool takes_any_method_ = false;
  std::vector<std::string> methods_;
  Handler preflight_;
  std::shared_ptr<const FixedAnswer> fixed_preflight_;
  const Router* owner_ = nullptr;
  std::optional<BodyLimit> limit_;
  bool inline_ = false;
};

// One registered route as matching sees it, for checks of a route table as a whole.
struct RouteInfo {
  std::string path_template;         // with the prefixes of its groups
  std::vector<std::string> methods;  // upper case; empty: any method
  // The groups the route sits in, outermost first, each as its ordinal among the groups of its
  // parent router (0 for the first group registered there); empty for a route of the root.
  std::vector<std::size_t> groups;
};

// The outcome of matching a request, before any middleware or handler runs.
struct RouteMatch {
  enum class Kind { kFound, kNotFound, kMethodNotAllowed, kRedirect };
  Kind kind = Kind::kNotFound;
  const Route* route = nullptr;
  std::string location;  // for kRedirect: the cleaned path (and the query, if any)
  // Whether answering needs no worker thread (the router's own answers, the preflight, inline
  // routes).
  bool runs_inline = true;
  // For kFound: the route's answer to the preflight, which runs before any middleware.
  bool preflight = false;
  // Leading steps of the middleware chain already passed by screen(); dispatch goes on after them.
  std::size_t screened = 0;
};

// Routes and groups are tried in registration order; the first route whose template matches
// the whole path and whose methods hold the request's method wins. A group (sub-router) joins
// matching only through its routes, and its middleware runs only when one of them matched.
// Built once at start-up; matching and dispatching are then read-only and thread-safe.
class Router {
 public:
  Router() = default;
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Template: "/api/tasks/{id}/complete"; "{name}" matches one non-empty segment, "{name:.*}"
  // (last only) the rest of the path including "/". The route takes the methods given handlers
  // (see Route).
  Route& route(std::string_view path_template);
  // A route with one handler for all of `methods`; empty `methods` accepts every method.
  Route& handle(std::string_view path_template, std::vector<std::string> methods, Handler handler);
  // A sub-router whose routes take `prefix` (trailing "/" dropped) in front of their templates;
  // it takes its place in the matching order here, between the entries before and after.
  Router& group(std::string_view prefix = "/");
  // Appends middleware; it wraps every route of this router and its groups, outermost first.
  Router& use(Middleware middleware);
  // Appends middleware that never blocks (no database, no outgoing calls) and that, when it lets
  // a request through, returns next's answer unchanged. Such steps at the head of a route's
  // chain run on the network thread (see screen), so their refusals never wait for a worker.
  Router& useNonBlocking(Middleware middleware);

  // The first template error met while registering, if any; the server refuses to start on one.
  Status status() const;

  // Every route in matching order, the routes of each group in the group's place.
  std::vector<RouteInfo> routes() const;

  // Matches and, for kFound, stores the path variables in `req`.
  RouteMatch match(Request& req) const;
  // Runs the leading non-blocking steps of a found route's chain: their answer when one of them
  // answered, nothing when all of them let the request through (recorded in `match`, so that
  // dispatch goes on after them).
  std::optional<Response> screen(RouteMatch& match, Request& req) const;
  // Answers a match: middleware and handler for kFound, the router's own answer otherwise.
  // An exception from a handler becomes a logged 500; it never leaves this function.
  Response dispatch(const RouteMatch& match, Request& req) const;
  // The deferred handler that may answer a screened match (see Route::deferred), or nullptr.
  const DeferredHandler* deferredFor(const RouteMatch& match, const Request& req) const;
  // match + dispatch, for in-process callers and tests; a streamed body is made whole into
  // `body` (see materialize).
  Response serve(Request& req) const;

 private:
  friend class Route;
  struct Entry {
    std::unique_ptr<Route> route;
    std::unique_ptr<Router> group;
  };
  struct Step {
    Middleware fn;
    bool non_blocking = false;
  };

  // Which routes can match a path at all, so that matching does not try every template in turn.
  // Every route, groups flattened, in matching order; each is listed under the literal start of
  // its template: its first two segments, or its first when the second is a variable, or in
  // `wild` when the first is. A path's candidates are then the routes under its own first two
  // segments, under its first, and the wild ones, tried in matching order.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Bucket = std::vector<std::uint32_t>;
  struct Index {
    std::vector<const Route*> routes;
    std::unordered_map<std::string, Bucket, TextHash, std::equal_to<>> by_two, by_one;
    Bucket wild;
  };

  // Returns the matched route, or nullptr; sets `method_mismatch` when a path matched without
  // its method.
  const Route* find(const std::string& path, std::string_view method, bool& method_mismatch) const;
  const Index& index() const;
  void collectRoutes(std::vector<const Route*>& out) const;
  const Router* root() const;
  void collectRoutes(std::vector<std::size_t>& groups, std::vector<RouteInfo>& out) const;
  void addError(std::string message);
  static Response runChain(const Router* const* routers, std::size_t count,
                           std::size_t router_index, std::size_t middleware_index,
                           const Handler& handler, Request& req);
  // The routers from the root down to the route's own, into `chain`; returns how many.
  static std::size_t chainOf(const Route& route, const Router** chain);

  std::string prefix_;
  const Router* parent_ = nullptr;
  std::vector<Entry> entries_;
  std::vector<Step> middleware_;
  std::vector<std::string> errors_;
  // Built on the root at the first match; routes registered later are an error.
  mutable std::once_flag index_once_;
  mutable Index index_;
  mutable bool indexed_ = false;
};

// Cleans a path the way the router redirects: a leading "/", doubled "/" collapsed, "." and ".."
// segments resolved (never above the root), a trailing "/" kept.
std::string cleanPath(std::string_view path);

// Escapes a decoded path for a "Location" header (keeps "/", unreserved and sub-delimiters).
std::string escapePath(std::string_view path);

// The 500 a handler that throws gets.
Response internalErrorResponse();

// Logs the exception being handled as thrown while answering `req` ("Error handling GET /path:
// what") and gives internalErrorResponse(); only for use inside a catch block.
Response handlerFailed(const Request& req);

// Runs the producer of a streamed answer to `req` into `sink`. As in dispatch, an exception
// from it is logged and becomes the 500 a throwing handler gets, as the answer to give instead.
std::optional<Response> produceBody(const BodyProducer& produce, BodySink& sink,
                                    const Request& req);

// The answer to `req` with a streamed body made whole into `body`, or the producer's answer in
// its place when it fails; any other answer as it is. For in-process callers and tests.
Response materialize(Response response, const Request& req);

}  // namespace zentrik::platform::http
