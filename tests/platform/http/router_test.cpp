#include "platform/http/router.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/log.h"

namespace zentrik::platform::http {
namespace {

// A router shaped like the server's: public routes, an administrators' group, the uploads
// route, a protected group with overlapping templates, then a callback.
class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto named = [this](std::string name) {
      return [this, name](Request& req) {
        std::string body = name;
        for (std::string_view var : {"id", "userId", "path"})
          if (!req.pathVar(var).empty() || (var == "path" && name == "uploads"))
            body += " " + std::string(var) + "=" + std::string(req.pathVar(var));
        if (req.userId()) body += " user=" + std::to_string(*req.userId());
        trace.push_back("handler");
        return textResponse(200, "text/plain", body);
      };
    };
    auto auth = [this](Request& req, const Handler& next) {
      trace.push_back("auth");
      if (req.method() == "OPTIONS") return textResponse(200, "text/plain", "preflight");
      req.setUserId(7);
      return next(req);
    };
    auto admin = [this](Request& req, const Handler& next) {
      trace.push_back("admin");
      return next(req);
    };

    router.handle("/api/auth/login", {"POST", "OPTIONS"}, named("login"));
    router.handle("/admin", {"GET"}, named("adminPage"));
    Router& admins = router.group("/");
    admins.useNonBlocking(auth).use(admin);
    admins.handle("/admin/recreate-mv", {"POST", "OPTIONS"}, named("recreate"));
    router.handle("/uploads/{path:.*}", {"GET"}, named("uploads"));
    Router& protect = router.group("/");
    protect.useNonBlocking(auth);
    protect.handle("/api/wishlist/completed", {"GET", "OPTIONS"}, named("completed"));
    protect.handle("/api/wishlist/metadata", {"POST", "OPTIONS"}, named("metadata"));
    protect.handle("/api/tasks/{id}", {"GET", "PUT", "DELETE", "OPTIONS"}, named("task"));
    protect.handle("/api/wishlist/boards/{id}/members/{userId}", {"DELETE", "OPTIONS"},
                   named("removeMember"));
    protect.handle("/api/wishlist/{id}", {"GET", "PUT", "DELETE", "OPTIONS"}, named("wish"));
    router.handle("/api/integrations/todoist/oauth/callback", {"GET"}, named("callback"));
    ASSERT_TRUE(router.status());
  }

  Response call(std::string_view method, std::string_view target) {
    trace.clear();
    Request req = Request::make(method, target);
    return router.serve(req);
  }

  Router router;
  std::vector<std::string> trace;
};

TEST_F(RouterTest, MatchingFollowsRegistrationOrderMethodsAndGroups) {
  using Trace = std::vector<std::string>;
  struct Case {
    std::string method, target;
    int status;
    std::string body;
    Trace trace;
  };
  // A path that fits a template but not its methods gives 405; a path that fits no template gives
  // 404. The escaped slash in a%2Fb counts as a real one, so {id} refuses it, while a%20b is still
  // one segment.
  const Case cases[] = {
      {"POST", "/api/auth/login", 200, "login", {"handler"}},
      {"OPTIONS", "/api/auth/login", 200, "login", {"handler"}},
      {"GET", "/admin", 200, "adminPage", {"handler"}},
      // GET-only routes refuse OPTIONS without running any middleware.
      {"OPTIONS", "/admin", 405, "", {}},
      {"OPTIONS", "/uploads/a.png", 405, "", {}},
      {"OPTIONS", "/api/integrations/todoist/oauth/callback", 405, "", {}},
      {"HEAD", "/admin", 405, "", {}},
      {"POST", "/admin/recreate-mv", 200, "recreate user=7", {"auth", "admin", "handler"}},
      {"OPTIONS", "/api/tasks/5", 200, "preflight", {"auth"}},
      {"GET", "/api/wishlist/completed", 200, "completed user=7", {"auth", "handler"}},
      // A fixed segment wins only for its own method; others fall through to the id route.
      {"GET", "/api/wishlist/metadata", 200, "wish id=metadata user=7", {"auth", "handler"}},
      {"POST", "/api/wishlist/metadata", 200, "metadata user=7", {"auth", "handler"}},
      {"DELETE",
       "/api/wishlist/boards/3/members/9",
       200,
       "removeMember id=3 userId=9 user=7",
       {"auth", "handler"}},
      {"GET", "/api/tasks/a%20b", 200, "task id=a b user=7", {"auth", "handler"}},
      {"POST", "/api/tasks/5", 405, "", {}},
      {"GET", "/api/tasks/", 404, "404 page not found\n", {}},
      {"GET", "/api/tasks/5/extra", 404, "404 page not found\n", {}},
      {"GET", "/api/tasks/a%2Fb", 404, "404 page not found\n", {}},
      {"GET", "/api/unknown", 404, "404 page not found\n", {}},
      {"GET", "/admin/", 404, "404 page not found\n", {}},
      {"GET", "/uploads/a/b/c.png", 200, "uploads path=a/b/c.png", {"handler"}},
      {"GET", "/uploads/", 200, "uploads path=", {"handler"}},
      {"GET", "/uploads", 404, "404 page not found\n", {}},
      {"GET", "/api/integrations/todoist/oauth/callback?state=x", 200, "callback", {"handler"}},
  };
  for (const Case& c : cases) {
    Response r = call(c.method, c.target);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r.body, c.body) << c.method << " " << c.target;
    EXPECT_EQ(trace, c.trace) << c.method << " " << c.target;
  }
}

TEST_F(RouterTest, ScreeningRunsLeadingNonBlockingStepsOnce) {
  // A refusal by a non-blocking step is the answer; nothing after it runs.
  Request preflight = Request::make("OPTIONS", "/admin/recreate-mv");
  RouteMatch refused = router.match(preflight);
  std::optional<Response> answer = router.screen(refused, preflight);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "preflight");
  EXPECT_EQ(trace, std::vector<std::string>{"auth"});

  // A request let through goes on after the screened step, which does not run again.
  trace.clear();
  Request post = Request::make("POST", "/admin/recreate-mv");
  RouteMatch passed = router.match(post);
  EXPECT_FALSE(router.screen(passed, post));
  EXPECT_EQ(trace, std::vector<std::string>{"auth"});
  Response r = router.dispatch(passed, post);
  EXPECT_EQ(r.body, "recreate user=7");
  EXPECT_EQ(trace, (std::vector<std::string>{"auth", "admin", "handler"}));

  // Router answers and routes without middleware have nothing to screen.
  for (auto [method, target] : {std::pair{"GET", "/nope"}, std::pair{"GET", "/admin"}}) {
    Request req = Request::make(method, target);
    RouteMatch m = router.match(req);
    EXPECT_FALSE(router.screen(m, req)) << target;
  }
}

TEST_F(RouterTest, RouterAnswersCarryExactHeaders) {
  Response not_found = call("GET", "/nope");
  // Fields are compared by position, so their order is pinned as well as their values.
  ASSERT_EQ(not_found.headers.size(), 2u);
  EXPECT_EQ(not_found.headers.at(0), (Headers::Field{"Content-Type", "text/plain; charset=utf-8"}));
  EXPECT_EQ(not_found.headers.at(1), (Headers::Field{"X-Content-Type-Options", "nosniff"}));

  Response not_allowed = call("PUT", "/admin");
  EXPECT_EQ(not_allowed.status, 405);
  EXPECT_TRUE(not_allowed.headers.empty());
  EXPECT_TRUE(not_allowed.body.empty());
}

TEST_F(RouterTest, UncleanPathsRedirectBeforeMatching) {
  struct Case {
    std::string target, location;
  };
  // A .. at the root is dropped and a trailing slash stays. The query travels along as sent, with
  // %20 still escaped. /nope// redirects although no route fits /nope/, because cleaning comes
  // before the lookup.
  const Case cases[] = {
      {"//api/tasks/5", "/api/tasks/5"},
      {"/api//tasks/5", "/api/tasks/5"},
      {"/api/./tasks/5?x=1&y=%20", "/api/tasks/5?x=1&y=%20"},
      {"/api/tasks/../wishlist/7", "/api/wishlist/7"},
      {"/../../etc/passwd", "/etc/passwd"},
      {"/uploads/../../secret", "/secret"},
      {"/a%20b//c", "/a%20b/c"},
      {"/nope//", "/nope/"},
      {"/x/..", "/"},
  };
  for (const Case& c : cases) {
    Response r = call("GET", c.target);
    EXPECT_EQ(r.status, 301) << c.target;
    EXPECT_EQ(r.headers.value("Location"), c.location) << c.target;
    EXPECT_TRUE(r.body.empty());
    EXPECT_TRUE(trace.empty()) << c.target;
  }
}

TEST(CleanPathTest, MatchesTheRedirectRules) {
  struct Case {
    std::string in, out;
  };
  // An empty path becomes / and a relative one gains a leading slash. A trailing slash is kept
  // where the input ended in one: /a/./ gives /a/ but /a/b/.. gives /a.
  const Case cases[] = {
      {"", "/"},          {"/", "/"},         {"//", "/"},       {"a", "/a"},
      {"/a//b", "/a/b"},  {"/a/./b", "/a/b"}, {"/a/../b", "/b"}, {"/..", "/"},
      {"/a/b/", "/a/b/"}, {"/a/b/..", "/a"},  {"/a/./", "/a/"},  {"/../a/", "/a/"},
  };
  for (const Case& c : cases) EXPECT_EQ(cleanPath(c.in), c.out) << c.in;
}

TEST(EscapePathTest, EscapesWhatCannotStandInAPath) {
  // Escaping works byte by byte, so the two UTF-8 bytes C3 BC give two escapes. A raw ? or # would
  // end the path, and a raw % would be read as the start of an escape.
  EXPECT_EQ(escapePath("/a b/\xc3\xbc?#%"), "/a%20b/%C3%BC%3F%23%25");
  EXPECT_EQ(escapePath("/keep-_.~$&+,:;=@/x"), "/keep-_.~$&+,:;=@/x");
  EXPECT_EQ(escapePath("/new\r\nline"), "/new%0D%0Aline");
}

TEST(RouterErrorsTest, ThrowingHandlerBecomesLoggedInternalErrorAndRouterGoesOn) {
  std::vector<std::string> lines;
  // The sink writes to the local lines, so it has to be removed before this test returns. That
  // happens ahead of the assertions, since a failed ASSERT leaves the function at once.
  setLogSink([&](std::string_view line) { lines.emplace_back(line); });
  Router router;
  router.handle("/boom", {"GET"}, [](Request&) -> Response { throw std::runtime_error("kaput"); });
  // An int isn't a std::exception, so the router has to catch other types too. The return type is
  // spelled out because a body that just throws would deduce void.
  router.handle("/weird", {"GET"}, [](Request&) -> Response { throw 42; });
  router.handle("/fine", {"GET"}, [](Request&) { return textResponse(200, "text/plain", "ok"); });

  Request boom = Request::make("GET", "/boom");
  Response r = router.serve(boom);
  Request weird = Request::make("GET", "/weird");
  Response r2 = router.serve(weird);
  Request fine = Request::make("GET", "/fine");
  Response r3 = router.serve(fine);
  setLogSink(nullptr);

  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "{\"error\":\"Internal server error\"}\n");
  EXPECT_EQ(r.headers.value("Content-Type"), "application/json");
  EXPECT_EQ(r2.status, 500);
  EXPECT_EQ(r3.status, 200);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("/boom"), std::string::npos);
  EXPECT_NE(lines[0].find("kaput"), std::string::npos);
}

TEST(RouterStreamTest, ServeMakesAStreamedBodyWholeOrGivesTheProducersFailure) {
  // Writes "abc" a hundred thousand times, offering a piece after each, then ends as `how` says.
  auto streamed = [](std::string how) {
    return [how](Request&) {
      Response r = textResponse(201, "text/plain", "");
      r.headers.set("X-Kept", "yes");
      r.stream = [how](BodySink& sink) -> std::optional<Response> {
        for (int i = 0; i < 100000; ++i) {
          sink.text() += "abc";
          if (!sink.flush()) return std::nullopt;
        }
        if (how == "answer") return textResponse(503, "text/plain", "no more");
        if (how == "throw") throw std::runtime_error("kaput");
        return std::nullopt;
      };
      return r;
    };
  };
  Router router;
  for (const char* how : {"whole", "answer", "throw"})
    router.handle(std::string("/") + how, {"GET"}, streamed(how));
  struct Case {
    std::string target;
    int status;
    std::string body;
    std::string header;  // X-Kept
    std::vector<std::string> logged;
  };
  std::string whole;
  for (int i = 0; i < 100000; ++i) whole += "abc";
  const Case cases[] = {
      {"/whole", 201, whole, "yes", {}},
      {"/answer", 503, "no more", "", {}},
      {"/throw",
       500,
       "{\"error\":\"Internal server error\"}\n",
       "",
       {"Error handling GET /throw: kaput"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    setLogSink([&](std::string_view line) { lines.emplace_back(line); });
    Request req = Request::make("GET", c.target);
    Response r = router.serve(req);
    setLogSink(nullptr);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_TRUE(r.body == c.body) << c.target << ": " << r.body.size() << " bytes";
    EXPECT_FALSE(r.stream) << c.target;
    EXPECT_EQ(r.headers.value("X-Kept"), c.header) << c.target;
    EXPECT_EQ(lines, c.logged) << c.target;
  }
}

TEST(RouterErrorsTest, BadTemplatesAreReported) {
  // A variable must fill a whole segment, have a name and be closed. The .* pattern must come
  // last, and [0-9]+ is refused while [^/]+ below is accepted.
  for (std::string_view bad : {"/a/{id", "/a/id}", "/a/{id}.json", "/a/{p:.*}/more",
                               "/a/{id:[0-9]+}", "/a/{}", "no-slash", "/a/x{id}"}) {
    // A new router per template keeps an earlier error from hiding a template that was wrongly
    // accepted.
    Router router;
    router.handle(bad, {"GET"}, [](Request&) { return emptyResponse(200); });
    EXPECT_FALSE(router.status()) << bad;
  }
  Router ok;
  ok.handle("/a/{id:[^/]+}/b/{rest:.*}", {"GET"}, [](Request&) { return emptyResponse(200); });
  EXPECT_TRUE(ok.status());
}

// Matching looks only at the routes that can match a path (by the literal start of their
// templates); the order between templates of every kind must still be the registration order.
TEST(RouterIndexTest, RegistrationOrderHoldsAcrossEveryKindOfTemplate) {
  Router router;
  auto named = [](std::string name) {
    return [name](Request& req) {
      return textResponse(200, "text/plain", name + " " + std::string(req.pathVar("v")));
    };
  };
  router.handle("/a/b/c", {"GET"}, named("abc"));
  router.handle("/{v}/b/c", {"GET", "PUT"}, named("wild"));
  router.handle("/a/{v}/c", {"GET", "PUT", "POST"}, named("second"));
  router.handle("/a/b/{v}", {"GET", "PUT", "POST", "PATCH"}, named("third"));
  router.group("/x").handle("/{v}", {"DELETE"}, named("group"));
  router.handle("/{v}", {"GET"}, named("one"));
  router.handle("/x/{v}", {"GET"}, named("after group"));
  router.handle("/", {"GET"}, named("root"));
  ASSERT_TRUE(router.status());
  struct Case {
    std::string method, target;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"GET", "/a/b/c", 200, "abc "},
      {"PUT", "/a/b/c", 200, "wild a"},
      {"POST", "/a/b/c", 200, "second b"},
      {"PATCH", "/a/b/c", 200, "third c"},
      {"DELETE", "/a/b/c", 405, ""},
      {"PUT", "/q/b/c", 200, "wild q"},
      {"PATCH", "/q/b/c", 405, ""},
      {"DELETE", "/x/7", 200, "group 7"},
      {"GET", "/x/7", 200, "after group 7"},
      {"GET", "/x", 200, "one x"},
      {"GET", "/", 200, "root "},
      {"GET", "/a/b", 404, "404 page not found\n"},
      {"GET", "/a/b/c/d", 404, "404 page not found\n"},
  };
  for (const Case& c : cases) {
    Request req = Request::make(c.method, c.target);
    Response r = router.serve(req);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r.body, c.body) << c.method << " " << c.target;
  }
  // The index is taken at the first match: a route added afterwards would go unseen.
  router.handle("/late", {"GET"}, named("late"));
  EXPECT_FALSE(router.status());
}

TEST(RouterGroupsTest, MiddlewareNestsOutermostFirstAndGroupsKeepTheirPlace) {
  std::vector<std::string> trace;
  auto tag = [&](std::string name) {
    return [&trace, name](Request& req, const Handler& next) {
      trace.push_back(name);
      return next(req);
    };
  };
  auto answer = [&](std::string name) {
    return [name](Request&) { return textResponse(200, "text/plain", name); };
  };
  Router root;
  root.use(tag("root"));
  Router& outer = root.group("/v1");
  outer.use(tag("outer"));
  // The prefixes join without a doubled slash: /v1, /deep/ and /x make /v1/deep/x.
  Router& inner = outer.group("/deep/");
  inner.use(tag("inner1")).use(tag("inner2"));
  inner.handle("/x", {"GET"}, answer("inner"));
  // Same path after the group: the group registered first wins.
  root.handle("/v1/deep/x", {"GET"}, answer("later"));
  // The inner group has this path for GET alone, so a POST passes it by and lands here, where just
  // root's middleware applies.
  root.handle("/v1/deep/x", {"POST"}, answer("post"));
  ASSERT_TRUE(root.status());

  Request get = Request::make("GET", "/v1/deep/x");
  EXPECT_EQ(root.serve(get).body, "inner");
  EXPECT_EQ(trace, (std::vector<std::string>{"root", "outer", "inner1", "inner2"}));

  trace.clear();
  Request post = Request::make("POST", "/v1/deep/x");
  EXPECT_EQ(root.serve(post).body, "post");
  EXPECT_EQ(trace, (std::vector<std::string>{"root"}));
}

TEST(RouterGroupsTest, RoutesAreListedInMatchingOrderWithTheirGroups) {
  auto ok = [](Request&) { return emptyResponse(200); };
  Router root;
  root.handle("/a", {"get"}, ok);
  // A group takes its place when group() is called and not when its routes are added: /b is
  // registered after the /v1 routes, yet is listed before them.
  Router& first = root.group("/");
  Router& second = root.group("/v1");
  second.group("/deep").handle("/x", {"POST", "OPTIONS"}, ok);
  second.handle("/y", {}, ok);
  first.handle("/b", {"GET"}, ok);
  root.handle("/c", {"GET"}, ok);

  std::vector<RouteInfo> routes = root.routes();
  ASSERT_EQ(routes.size(), 5u);
  using Groups = std::vector<std::size_t>;
  EXPECT_EQ(routes[0].path_template, "/a");
  EXPECT_EQ(routes[0].methods, std::vector<std::string>{"GET"});
  EXPECT_EQ(routes[0].groups, Groups{});
  EXPECT_EQ(routes[1].path_template, "/b");
  EXPECT_EQ(routes[1].groups, Groups{0});
  EXPECT_EQ(routes[2].path_template, "/v1/deep/x");
  // Group indexes from the outside in: the second group of root, then the first group inside it.
  EXPECT_EQ(routes[2].groups, (Groups{1, 0}));
  EXPECT_EQ(routes[3].path_template, "/v1/y");
  EXPECT_TRUE(routes[3].methods.empty());
  EXPECT_EQ(routes[3].groups, Groups{1});
  EXPECT_EQ(routes[4].path_template, "/c");
  EXPECT_EQ(routes[4].groups, Groups{});
}

TEST(RouterInlineTest, InlineFlagsAndBodyLimitsTravelWithTheMatch) {
  Router router;
  router.route("/slow")
      .get([](Request&) { return emptyResponse(200); })
      .preflight(emptyResponse(200));
  BodyLimit limit{10, textResponse(400, "application/json", "too big")};
  router.handle("/fast", {"GET"}, [](Request&) { return emptyResponse(200); })
      .runInline()
      .bodyLimit(limit);

  Request slow = Request::make("GET", "/slow");
  RouteMatch m = router.match(slow);
  EXPECT_EQ(m.kind, RouteMatch::Kind::kFound);
  EXPECT_FALSE(m.runs_inline);
  EXPECT_FALSE(m.route->limit());

  Request pre = Request::make("OPTIONS", "/slow");
  EXPECT_TRUE(router.match(pre).runs_inline);

  Request fast = Request::make("GET", "/fast");
  RouteMatch f = router.match(fast);
  EXPECT_TRUE(f.runs_inline);
  ASSERT_TRUE(f.route->limit());
  EXPECT_EQ(f.route->limit()->bytes, 10u);
  EXPECT_EQ(f.route->limit()->response.status, 400);

  Request missing = Request::make("GET", "/missing");
  RouteMatch nf = router.match(missing);
  EXPECT_EQ(nf.kind, RouteMatch::Kind::kNotFound);
  EXPECT_TRUE(nf.runs_inline);
}

// Per-method routes: each method reaches its own handler behind the group's middleware; the
// preflight is the route's own answer, given before any middleware and on the network thread;
// a method the route does not take goes on to later routes, then to the 405.
TEST(RouterMethodsTest, EachMethodHasItsHandlerAndThePreflightSkipsMiddleware) {
  std::vector<std::string> trace;
  auto named = [&trace](std::string name) {
    return [&trace, name](Request&) {
      trace.push_back(name);
      return textResponse(200, "text/plain", name);
    };
  };
  Router root;
  Router& group = root.group("/");
  group.useNonBlocking([&trace](Request& req, const Handler& next) {
    trace.push_back("auth");
    if (req.header("Authorization").empty()) return emptyResponse(401);
    return next(req);
  });
  Response preflight = textResponse(200, "text/plain", "preflight");
  preflight.headers.set("Access-Control-Allow-Origin", "*");
  group.route("/items/{id}")
      .get(named("get"))
      .put(named("put"))
      .del(named("delete"))
      .preflight(preflight);
  group.route("/items/{id}/x").post(named("post"));
  group.route("/{a}/{b}").post(named("fallback")).preflight([&trace](Request&) {
    trace.push_back("own preflight");
    return emptyResponse(204);
  });
  ASSERT_TRUE(root.status());

  using Trace = std::vector<std::string>;
  struct Case {
    std::string method, target;
    bool token;
    int status;
    Trace trace;
    bool runs_inline;
  };
  const Case cases[] = {
      {"GET", "/items/1", true, 200, {"auth", "get"}, false},
      {"PUT", "/items/1", true, 200, {"auth", "put"}, false},
      {"DELETE", "/items/1", true, 200, {"auth", "delete"}, false},
      {"GET", "/items/1", false, 401, {"auth"}, false},
      {"OPTIONS", "/items/1", false, 200, {}, true},
      {"POST", "/items/1", true, 200, {"auth", "fallback"}, false},
      {"OPTIONS", "/items/1/x", false, 405, {}, true},
      {"GET", "/items/1/x", true, 405, {}, true},
      {"OPTIONS", "/a/b", false, 204, {"own preflight"}, true},
      {"HEAD", "/a/b", true, 405, {}, true},
  };
  for (const Case& c : cases) {
    trace.clear();
    Request req = Request::make(c.method, c.target);
    if (c.token) req.headers().add("Authorization", "x");
    RouteMatch m = root.match(req);
    EXPECT_EQ(m.runs_inline, c.runs_inline) << c.method << " " << c.target;
    Response r = root.dispatch(m, req);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(trace, c.trace) << c.method << " " << c.target;
  }
  Request pre = Request::make("OPTIONS", "/items/1");
  Response answer = root.serve(pre);
  EXPECT_EQ(answer.body, "preflight");
  EXPECT_EQ(answer.headers.value("Access-Control-Allow-Origin"), "*");

  std::vector<RouteInfo> routes = root.routes();
  ASSERT_EQ(routes.size(), 3u);
  EXPECT_EQ(routes[0].methods, (std::vector<std::string>{"GET", "PUT", "DELETE", "OPTIONS"}));
  EXPECT_EQ(routes[1].methods, std::vector<std::string>{"POST"});
}

TEST(RouterMethodsTest, AMethodTakenTwiceIsAnError) {
  auto ok = [](Request&) { return emptyResponse(200); };
  Router twice;
  twice.route("/a").get(ok).on("get", ok);
  EXPECT_FALSE(twice.status());
  Router preflight_twice;
  preflight_twice.route("/a").on("OPTIONS", ok).preflight(emptyResponse(200));
  EXPECT_FALSE(preflight_twice.status());
}

TEST(RouterDeferredTest, ADeferredHandlerIsOfferedOnlyPastNonBlockingSteps) {
  auto ok = [](Request&) { return emptyResponse(200); };
  auto pass = [](Request& req, const Handler& next) { return next(req); };
  auto later = [](Request&, DeferredReply) {};
  Router router;
  router.route("/plain").get(ok).post(ok).deferred("get", later);
  Router& screened = router.group("/");
  screened.useNonBlocking(pass).useNonBlocking(pass);
  screened.route("/screened").get(ok).deferred("GET", later);
  Router& blocking = router.group("/");
  blocking.useNonBlocking(pass).use(pass);
  blocking.route("/blocking").get(ok).deferred("GET", later);
  router.route("/ordinary").get(ok);
  ASSERT_TRUE(router.status());

  struct Case {
    const char* method;
    const char* target;
    bool screen;
    bool offered;
  };
  const Case cases[] = {
      {"GET", "/plain", true, true},
      {"GET", "/plain", false, true},      // nothing to screen
      {"POST", "/plain", true, false},     // another method of the route
      {"OPTIONS", "/plain", true, false},  // no preflight: the router's 405
      {"GET", "/screened", true, true},
      {"GET", "/screened", false, false},  // its steps have not run yet
      {"GET", "/blocking", true, false},   // a blocking step is still ahead
      {"GET", "/ordinary", true, false},
      {"GET", "/nowhere", true, false},
  };
  for (const Case& c : cases) {
    Request req = Request::make(c.method, c.target);
    RouteMatch m = router.match(req);
    if (c.screen) EXPECT_FALSE(router.screen(m, req)) << c.method << " " << c.target;
    EXPECT_EQ(router.deferredFor(m, req) != nullptr, c.offered) << c.method << " " << c.target;
  }

  Router undeclared;
  undeclared.route("/a").get(ok).deferred("POST", later);
  EXPECT_FALSE(undeclared.status());
  Router twice;
  twice.route("/a").get(ok).deferred("GET", later).deferred("GET", later);
  EXPECT_FALSE(twice.status());
}

}  // namespace
}  // namespace zentrik::platform::http
