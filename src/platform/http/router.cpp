/*
 * Registers routes and groups as a tree, finds the route for a request and runs its middleware and
 * handler. Registration parses templates into pieces and collects errors on the root instead of
 * throwing. The first match flattens the tree into an index, so registration has to be finished by
 * then. A request goes through match, then optionally screen, which runs leading non-blocking
 * middleware and counts it in the RouteMatch, then dispatch, which resumes after that count.
 * Exceptions from middleware, handlers and body producers all end in handlerFailed.
 */
#include "platform/http/router.h"

#include <algorithm>
#include <exception>
#include <limits>

#include "platform/log.h"

namespace zentrik::platform::http {
namespace {

// Counts routers from the root down, the root included. It sizes the stack arrays that chainOf
// fills, so group() records an error for a deeper nesting: 15 groups inside one another fit under
// the root, the 16th does not.
constexpr std::size_t kMaxGroupDepth = 16;

// Changes ASCII letters only, independent of the locale. Registered methods are stored this way
// and later compared exactly with the request's method.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

// Fast check so that the common clean path costs no allocation.
bool isClean(std::string_view p) {
  if (p.empty() || p.front() != '/') return false;
  std::size_t i = 0;
  while (i < p.size()) {
    // p[i] == '/': look at the segment that follows.
    std::size_t next = p.find('/', i + 1);
    std::string_view seg =
        p.substr(i + 1, next == std::string_view::npos ? std::string_view::npos : next - i - 1);
    if (seg == "." || seg == "..") return false;
    // An empty last segment is allowed, so "/" and "/api/" are clean while "/api//x" is not.
    // Whatever cleanPath returns must pass this check, or the redirect in match would lead to
    // another redirect.
    if (seg.empty() && next != std::string_view::npos) return false;  // "//"
    if (next == std::string_view::npos) break;
    i = next;
  }
  return true;
}

// "%", "?" and "#" are not in the list, so such a character in a decoded path is escaped and
// cannot start a query or fragment in the Location.
bool keepUnescaped(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
      return true;
    default:
      return false;
  }
}

// The path up to the slash that follows its first `count` segments (the whole path when it has
// no more): firstSegments("/api/tasks/7", 2) is "/api/tasks".
std::string_view firstSegments(std::string_view path, int count) {
  std::size_t end = 0;
  for (int i = 0; i < count; ++i) {
    end = path.find('/', end + 1);
    if (end == std::string_view::npos) return path;
  }
  return path.substr(0, end);
}

}  // namespace

// Keeps a stack of segments that ".." pops. "/a//b/../c/" pushes a and b, drops b, pushes c and
// gives "/a/c/".
std::string cleanPath(std::string_view path) {
  if (path.empty()) return "/";
  std::vector<std::string_view> segs;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t next = path.find('/', i);
    if (next == std::string_view::npos) next = path.size();
    std::string_view seg = path.substr(i, next - i);
    if (seg.empty() || seg == ".") {
    } else if (seg == "..") {
      // With nothing left to pop, ".." is ignored, so "/../x" becomes "/x".
      if (!segs.empty()) segs.pop_back();
    } else {
      segs.push_back(seg);
    }
    i = next + 1;
  }
  std::string out;
  out.reserve(path.size() + 1);
  for (std::string_view s : segs) {
    out.push_back('/');
    out.append(s);
  }
  if (out.empty()) return "/";
  if (path.back() == '/') out.push_back('/');
  return out;
}

std::string escapePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (char ch : path) {
    // Without the unsigned type a byte above 127 could be negative and index outside kHex. Byte
    // 0xC3 splits into 12 and 3 and becomes "%C3".
    auto c = static_cast<unsigned char>(ch);
    if (keepUnescaped(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

Response internalErrorResponse() { return corsJsonError(500, "Internal server error"); }

Response handlerFailed(const Request& req) {
  try {
    // Rethrows the exception now being handled, to learn its type. Outside a catch block this
    // would terminate the process. The details go to the log, while the client gets the fixed
    // message.
    throw;
  } catch (const std::exception& e) {
    logf("Error handling {} {}: {}", req.method(), req.path(), e.what());
  } catch (...) {
    logf("Error handling {} {}: unknown exception", req.method(), req.path());
  }
  return internalErrorResponse();
}

Route& Route::on(std::string_view method, Handler handler) {
  std::string m = upper(method);
  if (acceptsMethod(m) || (m == "OPTIONS" && preflight_))
    const_cast<Router*>(owner_)->addError("route " + template_ + " takes " + m + " twice");
  // Both lists are needed: acceptsMethod looks in methods_ while matching, handlerFor in handlers_
  // when dispatching. The copy is made before `m` is moved away on the next line.
  methods_.push_back(m);
  handlers_.push_back({std::move(m), std::move(handler), {}});
  return *this;
}

// Attaches to an entry that on() has already made, so the ordinary handler must be registered
// first; otherwise an error is recorded and the deferred handler is not stored.
Route& Route::deferred(std::string_view method, DeferredHandler handler) {
  std::string m = upper(method);
  for (MethodHandler& h : handlers_) {
    if (h.method != m) continue;
    if (h.deferred)
      const_cast<Router*>(owner_)->addError("route " + template_ + " defers " + m + " twice");
    h.deferred = std::move(handler);
    return *this;
  }
  const_cast<Router*>(owner_)->addError("route " + template_ + " defers " + m +
                                        " without taking it");
  return *this;
}

Route& Route::preflight(Response answer) {
  auto fixed = std::make_shared<FixedAnswer>();
  // The head has to be serialized before `answer` is moved into the shared object. The handler
  // below and fixed_preflight_ then share that object, so both forms of the answer agree.
  fixed->has_date = appendHeadStart(fixed->head_start, answer);
  fixed->answer = std::move(answer);
  preflight([fixed](Request&) { return fixed->answer; });
  fixed_preflight_ = std::move(fixed);
  return *this;
}

Route& Route::preflight(Handler answer) {
  if (preflight_ || acceptsMethod("OPTIONS"))
    const_cast<Router*>(owner_)->addError("route " + template_ + " takes OPTIONS twice");
  // OPTIONS goes into methods_ without an entry in handlers_: find then accepts the method, and
  // handlerFor returns preflight_ for it.
  methods_.push_back("OPTIONS");
  preflight_ = std::move(answer);
  return *this;
}

const Handler* Route::handlerFor(std::string_view method) const {
  if (preflight_ && method == "OPTIONS") return &preflight_;
  if (any_method_) return &any_method_;
  for (const MethodHandler& h : handlers_)
    if (h.method == method) return &h.handler;
  return nullptr;
}

Route& Route::bodyLimit(BodyLimit limit) {
  limit_ = std::move(limit);
  return *this;
}

Route& Route::runInline(bool on) {
  inline_ = on;
  return *this;
}

bool Route::acceptsMethod(std::string_view method) const {
  if (takes_any_method_) return true;
  return std::find(methods_.begin(), methods_.end(), method) != methods_.end();
}

// Walks the pieces with `pos` at the first unread character. For "/api/tasks/{id}/complete" and
// "/api/tasks/7/complete", `pos` goes 11, 12, 21, the path's length, so it matches. A null `req`
// only tests; otherwise variables are stored along the way, even if a later piece fails.
bool Route::matchPath(std::string_view path, Request* req) const {
  std::size_t pos = 0;
  for (const Piece& piece : pieces_) {
    switch (piece.kind) {
      case Piece::kLiteral:
        if (path.compare(pos, piece.text.size(), piece.text) != 0) return false;
        pos += piece.text.size();
        break;
      case Piece::kSegment: {
        std::size_t end = path.find('/', pos);
        if (end == std::string_view::npos) end = path.size();
        // A variable needs at least one character: "/api/tasks/" does not match "/api/tasks/{id}".
        // The kRest case below does accept an empty remainder.
        if (end == pos) return false;
        if (req) req->setPathVar(piece.text, path.substr(pos, end - pos));
        pos = end;
        break;
      }
      case Piece::kRest:
        if (req) req->setPathVar(piece.text, path.substr(pos));
        pos = path.size();
        break;
    }
  }
  return pos == path.size();
}

const Router* Router::root() const {
  const Router* r = this;
  while (r->parent_) r = r->parent_;
  return r;
}

// Errors from groups go to the root, since status() reads just the router it is called on. The
// cast is needed because parents are held as pointers to const.
void Router::addError(std::string message) {
  const_cast<Router*>(root())->errors_.push_back(std::move(message));
}

Route& Router::handle(std::string_view path_template, std::vector<std::string> methods,
                      Handler handler) {
  Route& r = route(path_template);
  for (std::string& m : methods) m = upper(m);
  // Must be read before `methods` is moved from on the next line; an empty list means that every
  // method is accepted.
  r.takes_any_method_ = methods.empty();
  r.methods_ = std::move(methods);
  r.any_method_ = std::move(handler);
  return r;
}

// Splits the full template into literals and variables: "/api/tasks/{id}/complete" becomes
// "/api/tasks/", the variable id and "/complete". Errors are recorded and a route is still
// returned, so calls chained onto it have something to work on.
Route& Router::route(std::string_view path_template) {
  // The index is built once, so a route added afterwards would never be found by match.
  if (root()->indexed_)
    addError("route " + std::string(path_template) + " registered after matching began");
  auto route = std::make_unique<Route>();
  route->template_ = prefix_ + std::string(path_template);
  route->owner_ = this;

  const std::string& t = route->template_;
  if (t.empty() || t.front() != '/') addError("route template must start with \"/\": " + t);
  std::size_t i = 0;
  std::string literal;
  while (i < t.size()) {
    if (t[i] == '}') {
      addError("unbalanced braces in route template " + t);
      break;
    }
    if (t[i] != '{') {
      literal.push_back(t[i++]);
      continue;
    }
    std::size_t close = t.find('}', i);
    if (close == std::string::npos) {
      addError("unbalanced braces in route template " + t);
      break;
    }
    std::string_view inner(t.data() + i + 1, close - i - 1);
    std::size_t colon = inner.find(':');
    std::string_view name = inner.substr(0, colon);
    std::string_view pattern = colon == std::string_view::npos ? "" : inner.substr(colon + 1);
    Route::Piece::Kind kind = Route::Piece::kSegment;
    if (pattern == ".*") {
      // The pattern "[^/]+" is accepted too, as it says what a plain variable already does. No
      // regular expression is ever run.
      kind = Route::Piece::kRest;
    } else if (!pattern.empty() && pattern != "[^/]+") {
      addError("unsupported variable pattern in route template " + t);
    }
    // A slash must come before the variable, and the template's end or, for a one-segment
    // variable, another slash after it. "/file-{id}" and "/{rest:.*}/x" are both refused here.
    bool whole_segment =
        i > 0 && t[i - 1] == '/' &&
        (close + 1 == t.size() || (kind == Route::Piece::kSegment && t[close + 1] == '/'));
    if (name.empty() || !whole_segment)
      addError("a variable must fill a whole segment (and \".*\" must come last): " + t);
    if (!literal.empty()) {
      route->pieces_.push_back({Route::Piece::kLiteral, literal});
      literal.clear();
    }
    route->pieces_.push_back({kind, std::string(name)});
    i = close + 1;
  }
  if (!literal.empty()) route->pieces_.push_back({Route::Piece::kLiteral, literal});

  Entry e;
  e.route = std::move(route);
  entries_.push_back(std::move(e));
  // The route lives on the heap, so this reference and the pointers kept in the index stay valid
  // when entries_ grows.
  return *entries_.back().route;
}

Router& Router::group(std::string_view prefix) {
  auto sub = std::make_unique<Router>();
  // Dropping the trailing slashes makes "/api/" plus "/tasks" read "/api/tasks", and turns the
  // default "/" into an empty prefix.
  std::string_view p = prefix;
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  sub->prefix_ = prefix_ + std::string(p);
  sub->parent_ = this;
  std::size_t depth = 1;
  for (const Router* r = this; r; r = r->parent_) ++depth;
  if (depth > kMaxGroupDepth) addError("groups nested too deeply under " + sub->prefix_);
  Entry e;
  e.group = std::move(sub);
  entries_.push_back(std::move(e));
  return *entries_.back().group;
}

Router& Router::use(Middleware middleware) {
  middleware_.push_back({std::move(middleware), false});
  return *this;
}

Router& Router::useNonBlocking(Middleware middleware) {
  middleware_.push_back({std::move(middleware), true});
  return *this;
}

Status Router::status() const {
  if (errors_.empty()) return {};
  // The message is passed as an argument, not as the format, because it can quote a template that
  // contains braces.
  return errorf("{}", errors_.front());
}

std::vector<RouteInfo> Router::routes() const {
  std::vector<RouteInfo> out;
  std::vector<std::size_t> groups;
  collectRoutes(groups, out);
  return out;
}

// `groups` is one shared stack holding the path to the current router; each RouteInfo takes a
// copy. Ordinals count groups and skip routes: the first group inside the root's second group
// gives {1, 0}.
void Router::collectRoutes(std::vector<std::size_t>& groups, std::vector<RouteInfo>& out) const {
  std::size_t group_ordinal = 0;
  for (const Entry& e : entries_) {
    if (e.route) {
      out.push_back({e.route->template_, e.route->methods_, groups});
      continue;
    }
    groups.push_back(group_ordinal++);
    e.group->collectRoutes(groups, out);
    groups.pop_back();
  }
}

void Router::collectRoutes(std::vector<const Route*>& out) const {
  for (const Entry& e : entries_) {
    if (e.route) {
      out.push_back(e.route.get());
    } else {
      e.group->collectRoutes(out);
    }
  }
}

const Router::Index& Router::index() const {
  // call_once lets concurrent first requests build the index once, with the others waiting for it
  // to be complete.
  std::call_once(index_once_, [this] {
    collectRoutes(index_.routes);
    for (std::uint32_t i = 0; i < index_.routes.size(); ++i) {
      const std::string& t = index_.routes[i]->template_;
      std::string_view two = firstSegments(t, 2);
      std::string_view one = firstSegments(t, 1);
      // "/api/tasks/{id}" is listed under "/api/tasks", "/api/{name}" under "/api", and "/{page}"
      // in wild. Positions are added in rising order, so each list is sorted, which the merge in
      // find relies on.
      if (two.find('{') == std::string_view::npos) {
        index_.by_two[std::string(two)].push_back(i);
      } else if (one.find('{') == std::string_view::npos) {
        index_.by_one[std::string(one)].push_back(i);
      } else {
        index_.wild.push_back(i);
      }
    }
    indexed_ = true;
  });
  return index_;
}

const Route* Router::find(const std::string& path, std::string_view method,
                          bool& method_mismatch) const {
  const Index& ix = index();
  static const Bucket kNone;
  auto bucket = [](const auto& map, std::string_view key) -> const Bucket& {
    auto it = map.find(key);
    return it == map.end() ? kNone : it->second;
  };
  // A route is in exactly one list, so no candidate is tried twice. With lists {3, 7}, {1} and
  // {5}, the loop tries 1, 3, 5, 7, the registration order.
  const Bucket* lists[3] = {&bucket(ix.by_two, firstSegments(path, 2)),
                            &bucket(ix.by_one, firstSegments(path, 1)), &ix.wild};
  std::size_t at[3] = {0, 0, 0};
  for (;;) {
    // The next candidate in matching order among the three lists.
    int pick = -1;
    for (int l = 0; l < 3; ++l) {
      if (at[l] == lists[l]->size()) continue;
      if (pick < 0 || (*lists[l])[at[l]] < (*lists[pick])[at[pick]]) pick = l;
    }
    if (pick < 0) return nullptr;
    const Route* route = ix.routes[(*lists[pick])[at[pick]++]];
    if (!route->matchPath(path, nullptr)) continue;
    if (route->acceptsMethod(method)) return route;
    // The search goes on, because a later route with the same path may take this method. The flag
    // therefore matters only when nothing is found.
    method_mismatch = true;
  }
}

RouteMatch Router::match(Request& req) const {
  RouteMatch m;
  const std::string& path = req.path();
  if (!isClean(path)) {
    m.kind = RouteMatch::Kind::kRedirect;
    // The path is held decoded, so it is escaped again for the header, while the raw query is
    // appended unchanged. The cleaned path begins with a single slash, so the redirect stays on
    // the same host.
    m.location = escapePath(cleanPath(path));
    if (!req.rawQuery().empty()) m.location.append("?").append(req.rawQuery());
    return m;
  }
  bool mismatch = false;
  const Route* route = find(path, req.method(), mismatch);
  if (!route) {
    m.kind = mismatch ? RouteMatch::Kind::kMethodNotAllowed : RouteMatch::Kind::kNotFound;
    return m;
  }
  // find tests candidates without storing variables, so the winner is matched a second time, now
  // with the request, after leftovers are cleared.
  req.clearPathVars();
  route->matchPath(path, &req);
  m.kind = RouteMatch::Kind::kFound;
  m.route = route;
  m.preflight = route->preflight_ && req.method() == "OPTIONS";
  m.runs_inline = route->inline_ || m.preflight;
  return m;
}

// Runs one middleware step and hands it a `next` that recurses to the following one. With one step
// in the root and one in a group, positions go (0,0), (1,0), then the handler. A step that does
// not call `next` ends the chain with its own answer.
Response Router::runChain(const Router* const* routers, std::size_t count, std::size_t router_index,
                          std::size_t middleware_index, const Handler& handler, Request& req) {
  while (router_index < count && middleware_index >= routers[router_index]->middleware_.size()) {
    ++router_index;
    middleware_index = 0;
  }
  if (router_index == count) return handler(req);
  // `next` captures one pointer so that std::function keeps it inline: no allocation per step.
  struct Step {
    const Router* const* routers;
    std::size_t count, router_index, middleware_index;
    // This lives in the current stack frame and `next` points to it, so middleware must call
    // `next` before returning and not keep a copy for later.
    const Handler* handler;
  } step{routers, count, router_index, middleware_index + 1, &handler};
  Handler next = [s = &step](Request& r) {
    return runChain(s->routers, s->count, s->router_index, s->middleware_index, *s->handler, r);
  };
  return routers[router_index]->middleware_[middleware_index].fn(req, next);
}

std::size_t Router::chainOf(const Route& route, const Router** chain) {
  std::size_t depth = 0;
  // The bound keeps the writes inside the caller's array of kMaxGroupDepth entries. The walk goes
  // from the route's owner up, hence the reversal that puts the outermost router first.
  for (const Router* r = route.owner_; r && depth < kMaxGroupDepth; r = r->parent_)
    chain[depth++] = r;
  std::reverse(chain, chain + depth);
  return depth;
}

std::optional<Response> Router::screen(RouteMatch& m, Request& req) const {
  if (m.kind != RouteMatch::Kind::kFound || m.preflight) return std::nullopt;
  const Router* chain[kMaxGroupDepth];
  std::size_t depth = chainOf(*m.route, chain);
  std::size_t step = 0;
  try {
    for (std::size_t i = 0; i < depth; ++i) {
      for (const Step& s : chain[i]->middleware_) {
        // `step` counts across all routers of the chain, so a repeated call skips what has already
        // passed.
        if (step++ < m.screened) continue;
        // Screening ends at the first step that may block, even if non-blocking ones follow,
        // because middleware has to run in order.
        if (!s.non_blocking) return std::nullopt;
        bool passed = false;
        // Stands in for the rest of the chain: being called means the request was let through, and
        // the empty Response it returns is discarded.
        Handler pass = [&passed](Request&) {
          passed = true;
          return Response();
        };
        Response answer = s.fn(req, pass);
        if (!passed) return answer;
        m.screened = step;
      }
    }
  } catch (...) {
    return handlerFailed(req);
  }
  return std::nullopt;
}

Response Router::dispatch(const RouteMatch& m, Request& req) const {
  switch (m.kind) {
    case RouteMatch::Kind::kNotFound:
      return notFoundResponse();
    case RouteMatch::Kind::kMethodNotAllowed:
      return emptyResponse(405);
    case RouteMatch::Kind::kRedirect: {
      Response r = emptyResponse(301);
      r.headers.add("Location", m.location);
      return r;
    }
    case RouteMatch::Kind::kFound:
      break;
  }
  try {
    if (m.preflight) return m.route->preflight_(req);
    const Router* chain[kMaxGroupDepth];
    std::size_t depth = chainOf(*m.route, chain);
    // Skip the steps that screen() already ran.
    std::size_t router_index = 0, middleware_index = 0;
    // Turns the flat count into a router and a step within it. With 2 and 3 steps and `screened`
    // at 3, the first router uses up 2 and the chain resumes at the second router's step 1.
    for (std::size_t left = m.screened; left > 0 && router_index < depth;) {
      std::size_t here = chain[router_index]->middleware_.size() - middleware_index;
      if (left < here) {
        middleware_index += left;
        break;
      }
      left -= here;
      ++router_index;
      middleware_index = 0;
    }
    const Handler* handler = m.route->handlerFor(req.method());
    if (!handler) return emptyResponse(405);
    return runChain(chain, depth, router_index, middleware_index, *handler, req);
  } catch (...) {
    return handlerFailed(req);
  }
}

const DeferredHandler* Router::deferredFor(const RouteMatch& m, const Request& req) const {
  if (m.kind != RouteMatch::Kind::kFound || m.preflight || m.route->any_method_) return nullptr;
  const DeferredHandler* deferred = nullptr;
  for (const Route::MethodHandler& h : m.route->handlers_) {
    if (h.method == req.method() && h.deferred) deferred = &h.deferred;
  }
  if (!deferred) return nullptr;
  const Router* chain[kMaxGroupDepth];
  std::size_t depth = chainOf(*m.route, chain);
  std::size_t steps = 0;
  for (std::size_t i = 0; i < depth; ++i) steps += chain[i]->middleware_.size();
  // Equal counts mean that screen() passed the entire chain. With a step still to run, the
  // ordinary handler has to answer, since a deferred one would bypass that step.
  return steps == m.screened ? deferred : nullptr;
}

// Does not call screen(), so `screened` is 0 and dispatch runs the full chain on the calling
// thread.
Response Router::serve(Request& req) const { return materialize(dispatch(match(req), req), req); }

std::optional<Response> produceBody(const BodyProducer& produce, BodySink& sink,
                                    const Request& req) {
  try {
    return produce(sink);
  } catch (...) {
    return handlerFailed(req);
  }
}

namespace {

// Keeps the whole body: it never passes anything on.
class WholeBodySink final : public BodySink {
 public:
  // With this threshold flush() never finds enough text to pass on, so the body simply gathers in
  // text().
  WholeBodySink() : BodySink(std::numeric_limits<std::size_t>::max()) {}

 private:
  bool pass() override { return true; }
};

}  // namespace

Response materialize(Response response, const Request& req) {
  // A loop, because the answer a failing producer gives in place of its own may itself be
  // streamed.
  while (response.stream) {
    BodyProducer produce = std::move(response.stream);
    // A moved-from std::function is left in an unspecified state, so it is cleared explicitly;
    // otherwise the loop condition could still see a producer.
    response.stream = nullptr;
    WholeBodySink sink;
    if (std::optional<Response> failed = produceBody(produce, sink, req)) {
      response = std::move(*failed);
    } else {
      response.body = std::move(sink.text());
    }
  }
  return response;
}

}  // namespace zentrik::platform::http
