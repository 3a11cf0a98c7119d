/*
 * Keeps the expected route table of the server and holds the real registration against it. The
 * fixture registers all routes on a fresh router for each test and reads them back as RouteInfo;
 * the tests then compare order, group, methods and completeness with kTable. Further tests send
 * sample requests through match, which only picks a route, or serve, which also runs middleware
 * and handler. No database is set on the app, so the requests served are limited to preflights and
 * to calls refused for lack of a token.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/http/router.h"
#include "server/app.h"
#include "server/routes.h"
#include "support/sample_path.h"

namespace zentrik::server {
namespace {

using platform::http::Request;
using platform::http::Response;
using platform::http::RouteInfo;
using platform::http::RouteMatch;

// Where a route is registered decides which middleware stands before it: none for the root, token
// and administrator checks for the first group, the token check for the second.
enum class Place { kRoot, kAdmin, kProtected };

struct Row {
  Place place;
  const char* path;
  const char* methods;  // the handler methods, blank-separated
  // When false, the route must take OPTIONS besides the listed methods, even if GET is the only
  // one listed: "/projects" answers a preflight, "/admin" does not.
  bool get_only;        // no OPTIONS either
};

// The whole route table in its matching order: public routes, the administrators' group, the
// uploaded files, the protected group, the OAuth callbacks. Features land one by one, so the
// registered routes must be an ordered part of it.
const std::vector<Row> kTable = {
    {Place::kRoot, "/api/auth/register", "POST", false},
    {Place::kRoot, "/api/auth/login", "POST", false},
    {Place::kRoot, "/api/auth/refresh", "POST", false},
    {Place::kRoot, "/webhook/message/post", "POST", false},
    {Place::kRoot, "/webhook/todoist", "POST", false},
    {Place::kRoot, "/webhook/telegram", "POST", false},
    {Place::kRoot, "/admin", "GET", true},
    {Place::kRoot, "/admin.html", "GET", true},
    {Place::kAdmin, "/weekly_goals/setup", "POST", false},
    {Place::kAdmin, "/daily-report/trigger", "POST", false},
    {Place::kAdmin, "/project_score_sample_mv/refresh", "POST", false},
    {Place::kAdmin, "/admin/recreate-mv", "POST", false},
    {Place::kRoot, "/uploads/{path:.*}", "GET", true},
    {Place::kProtected, "/api/auth/logout", "POST", false},
    {Place::kProtected, "/api/auth/me", "GET", false},
    {Place::kProtected, "/api/words", "GET POST", false},
    {Place::kProtected, "/api/words/{id}", "DELETE", false},
    {Place::kProtected, "/api/words/{id}/reset-progress", "POST", false},
    {Place::kProtected, "/api/test/words", "GET", false},
    {Place::kProtected, "/api/test/progress", "POST", false},
    {Place::kProtected, "/api/dictionaries", "GET POST", false},
    {Place::kProtected, "/api/dictionaries/{id}", "PUT DELETE", false},
    {Place::kProtected, "/api/configs", "GET POST", false},
    {Place::kProtected, "/api/configs/{id}", "PUT DELETE", false},
    {Place::kProtected, "/api/configs/{id}/dictionaries", "GET", false},
    {Place::kProtected, "/api/test-configs-and-dictionaries", "GET", false},
    {Place::kProtected, "/api/weekly-stats", "GET", false},
    {Place::kProtected, "/zentrik-feed", "GET", false},
    {Place::kProtected, "/message/post", "POST", false},
    {Place::kProtected, "/projects", "GET", false},
    {Place::kProtected, "/project/priority", "POST", false},
    {Place::kProtected, "/priorities/confirm", "POST", false},
    {Place::kProtected, "/project/color", "POST", false},
    {Place::kProtected, "/project/move", "POST", false},
    {Place::kProtected, "/project/delete", "POST", false},
    {Place::kProtected, "/project/create", "POST", false},
    {Place::kProtected, "/7f61e5c8-3b27-4e9d-95c6-e8f4d70c2a15", "GET", false},
    {Place::kProtected, "/api/today-entries", "GET", false},
    {Place::kProtected, "/api/entries/{id}", "DELETE PUT", false},
    {Place::kProtected, "/api/integrations/telegram", "GET POST", false},
    {Place::kProtected, "/api/integrations/todoist/oauth/connect", "GET", true},
    {Place::kProtected, "/api/integrations/todoist/status", "GET", false},
    {Place::kProtected, "/api/integrations/todoist/disconnect", "DELETE", false},
    {Place::kProtected, "/api/integrations/fitbit/oauth/connect", "GET", true},
    {Place::kProtected, "/api/integrations/fitbit/status", "GET", false},
    {Place::kProtected, "/api/integrations/fitbit/disconnect", "DELETE", false},
    {Place::kProtected, "/api/integrations/fitbit/bindings", "PUT", false},
    {Place::kProtected, "/api/integrations/fitbit/bindings/steps", "PUT", false},
    {Place::kProtected, "/api/integrations/fitbit/bindings/floors", "PUT", false},
    {Place::kProtected, "/api/integrations/fitbit/sync", "POST", false},
    {Place::kProtected, "/api/integrations/fitbit/stats", "GET", false},
    {Place::kProtected, "/api/tasks", "GET POST", false},
    {Place::kProtected, "/api/tasks/{id}/complete", "POST", false},
    {Place::kProtected, "/api/tasks/{id}/complete-and-delete", "POST", false},
    {Place::kProtected, "/api/tasks/{id}/postpone", "POST", false},
    {Place::kProtected, "/api/tasks/{id}/draft", "PUT", false},
    {Place::kProtected, "/api/tasks/{id}/complete-at-end-of-day", "POST", false},
    {Place::kProtected, "/api/tasks/{id}", "GET PUT DELETE", false},
    {Place::kProtected, "/api/wishlist", "GET POST", false},
    {Place::kProtected, "/api/wishlist/completed", "GET", false},
    {Place::kProtected, "/api/wishlist/metadata", "POST", false},
    {Place::kProtected, "/api/wishlist/proxy-image", "GET", false},
    {Place::kProtected, "/api/wishlist/calculate-weeks", "POST", false},
    {Place::kProtected, "/api/wishlist/boards", "GET POST", false},
    {Place::kProtected, "/api/wishlist/boards/{id}", "GET PUT DELETE", false},
    {Place::kProtected, "/api/wishlist/boards/{id}/regenerate-invite", "POST", false},
    {Place::kProtected, "/api/wishlist/boards/{id}/members", "GET", false},
    {Place::kProtected, "/api/wishlist/boards/{id}/members/{userId}", "DELETE", false},
    {Place::kProtected, "/api/wishlist/boards/{id}/leave", "POST", false},
    {Place::kProtected, "/api/wishlist/boards/{boardId}/items", "GET POST", false},
    {Place::kProtected, "/api/wishlist/boards/{boardId}/completed", "GET", false},
    {Place::kProtected, "/api/wishlist/invite/{token}", "GET", false},
    {Place::kProtected, "/api/wishlist/invite/{token}/join", "POST", false},
    {Place::kProtected, "/api/shopping/boards", "GET POST", false},
    {Place::kProtected, "/api/shopping/boards/{id}", "GET PUT DELETE", false},
    {Place::kProtected, "/api/shopping/boards/{id}/regenerate-invite", "POST", false},
    {Place::kProtected, "/api/shopping/boards/{id}/members", "GET", false},
    {Place::kProtected, "/api/shopping/boards/{id}/members/{userId}", "DELETE", false},
    {Place::kProtected, "/api/shopping/boards/{id}/leave", "POST", false},
    {Place::kProtected, "/api/shopping/boards/{boardId}/items", "GET POST", false},
    {Place::kProtected, "/api/shopping/items/{id}", "GET PUT DELETE", false},
    {Place::kProtected, "/api/shopping/items/{id}/complete", "POST", false},
    {Place::kProtected, "/api/shopping/items/{id}/postpone", "POST", false},
    {Place::kProtected, "/api/shopping/items/{id}/history", "GET", false},
    {Place::kProtected, "/api/shopping/history/{id}", "DELETE", false},
    {Place::kProtected, "/api/shopping/groups", "GET", false},
    {Place::kProtected, "/api/shopping/invite/{token}", "GET", false},
    {Place::kProtected, "/api/shopping/invite/{token}/join", "POST", false},
    {Place::kProtected, "/api/purchase/boards-info", "GET", false},
    {Place::kProtected, "/api/purchase/items/{purchaseConfigId}", "GET", false},
    {Place::kProtected, "/api/tracking/stats", "GET", false},
    {Place::kProtected, "/api/tracking/invite", "POST", false},
    {Place::kProtected, "/api/tracking/invite/{token}", "GET", false},
    {Place::kProtected, "/api/tracking/invite/{token}/accept", "POST", false},
    {Place::kProtected, "/api/tracking/access", "GET", false},
    {Place::kProtected, "/api/tracking/trackers/{id}", "DELETE", false},
    {Place::kProtected, "/api/tracking/tracked/{id}", "DELETE", false},
    {Place::kProtected, "/api/wishlist/{id}", "GET PUT DELETE", false},
    {Place::kProtected, "/api/wishlist/{id}/image", "POST DELETE", false},
    {Place::kProtected, "/api/wishlist/{id}/complete", "POST", false},
    {Place::kProtected, "/api/wishlist/{id}/uncomplete", "POST", false},
    {Place::kProtected, "/api/wishlist/{id}/reject", "POST", false},
    {Place::kProtected, "/api/wishlist/{id}/copy", "POST", false},
    {Place::kProtected, "/api/group-suggestions", "GET", false},
    {Place::kRoot, "/api/integrations/todoist/oauth/callback", "GET", true},
    {Place::kRoot, "/api/integrations/fitbit/oauth/callback", "GET", true},
};

// Splits at white space, so "GET PUT DELETE" gives three entries and an empty text gives none.
std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The groups of the root, in registration order: the administrators' group, then the protected.
Place placeOf(const RouteInfo& r) {
  // A route outside any group has an empty list. Otherwise the first entry is the group's position
  // under the root, so creating the two groups in the other order would swap their places and fail
  // the order test.
  if (r.groups.empty()) return Place::kRoot;
  EXPECT_EQ(r.groups.size(), 1u) << r.path_template;
  EXPECT_LE(r.groups.front(), 1u) << r.path_template;
  return r.groups.front() == 0 ? Place::kAdmin : Place::kProtected;
}

const char* placeName(Place p) {
  switch (p) {
    case Place::kRoot:
      return "root";
    case Place::kAdmin:
      return "administrators' group";
    case Place::kProtected:
      return "protected group";
  }
  // The switch has no default, so a compiler can warn about a new Place that lacks a name; this
  // return covers values outside the enum.
  return "?";
}

// Cuts a path at its slashes: "/api/words" gives "api" and "words", and a trailing slash gives an
// empty last segment. The path must start with a slash, which is skipped by starting at 1; an
// empty string would make substr throw.
std::vector<std::string> segments(const std::string& path) {
  std::vector<std::string> out;
  size_t start = 1;
  for (;;) {
    size_t slash = path.find('/', start);
    // At the last segment the count is npos, which makes substr take all that is left.
    out.push_back(path.substr(start, slash == std::string::npos ? slash : slash - start));
    if (slash == std::string::npos) return out;
    start = slash + 1;
  }
}

// Template matching written out on its own, so the router is checked against it rather than
// against itself.
bool templateMatches(const std::string& tmpl, const std::string& path) {
  std::vector<std::string> t = segments(tmpl), p = segments(path);
  for (size_t i = 0; i < t.size(); ++i) {
    // A segment ending in ":.*}" takes the whole rest of the path, slashes included, so
    // "/uploads/{path:.*}" matches "/uploads/wishlist/7/a.jpg" and the lengths are not compared.
    if (t[i].size() > 4 && t[i].compare(t[i].size() - 4, 4, ":.*}") == 0) return i <= p.size();
    if (i >= p.size()) return false;
    bool variable = !t[i].empty() && t[i].front() == '{';
    // A variable takes any segment but an empty one, so "/api/words/" does not match
    // "/api/words/{id}". A fixed segment must be equal.
    if (variable ? p[i].empty() : t[i] != p[i]) return false;
  }
  // Rejects a path that goes on after the template ends: "/api/words/5/reset-progress" has four
  // segments, "/api/words/{id}" three.
  return t.size() == p.size();
}

// Finds the template at or after position from. A template that is not found gives kTable.size(),
// which callers use both as "missing" and as a sort key that comes last.
size_t tableIndex(const std::string& tmpl, size_t from) {
  for (size_t i = from; i < kTable.size(); ++i)
    if (tmpl == kTable[i].path) return i;
  return kTable.size();
}

class RouteTableOrderTest : public ::testing::Test {
 protected:
  RouteTableOrderTest() {
    app_.jwtSecret = "route-table-secret";
    registerRoutes(app_, router_);
    routes_ = router_.routes();
  }

  // Declared before router_, so the app the routes were registered with is destroyed after them.
  App app_;
  platform::http::Router router_;
  // Filled once after registration. One test keeps pointers to its elements, so it must not grow
  // or shrink afterwards.
  std::vector<RouteInfo> routes_;
};

TEST_F(RouteTableOrderTest, TheTableHoldsTheWholeSurface) {
  size_t handlers = 0, api = 0, protected_handlers = 0;
  for (const Row& row : kTable) {
    // Counts handlers, not rows: a row with "GET POST" adds two. OPTIONS is not in the table and
    // so is not counted.
    size_t n = words(row.methods).size();
    handlers += n;
    if (std::string(row.path).rfind("/api/", 0) == 0) api += n;
    if (row.place == Place::kProtected) protected_handlers += n;
  }
  // The fixed totals guard the table itself, since removing a row together with its route would
  // pass the other tests. 15 of the 130 lie outside the protected group: six public POSTs, two
  // admin pages, four administrators' routes, the uploads and two callbacks.
  EXPECT_EQ(handlers, 130u);
  EXPECT_EQ(api, 110u);
  EXPECT_EQ(protected_handlers, 115u);
}

TEST_F(RouteTableOrderTest, RegisteredRoutesFollowTheTableInOrderPlaceAndMethods) {
  ASSERT_TRUE(router_.status());
  ASSERT_FALSE(routes_.empty());
  std::set<std::pair<std::string, std::string>> seen;  // (template, method)
  size_t previous = 0;
  for (const RouteInfo& r : routes_) {
    // The search starts at the last match, so a route that belongs earlier is not found and counts
    // as out of order. It starts at that row and not after it, because one path may be registered
    // several times in a row with different methods.
    size_t at = tableIndex(r.path_template, previous);
    // previous stays as it was after a failure, so one misplaced route does not make all the
    // following ones fail too. The second search, from the start of the table, only picks the
    // message.
    if (at == kTable.size()) {
      ADD_FAILURE() << r.path_template
                    << (tableIndex(r.path_template, 0) < kTable.size()
                            ? " is registered out of the table's order"
                            : " is not a route of the table");
      continue;
    }
    previous = at;
    const Row& row = kTable[at];
    EXPECT_EQ(placeOf(r), row.place)
        << r.path_template << " belongs on the " << placeName(row.place);
    std::vector<std::string> allowed = words(row.methods);
    bool options = false;
    // This checks that nothing extra is registered; a method that is missing is found by
    // EveryRouteOfTheTableIsRegistered.
    for (const std::string& m : r.methods) {
      if (m == "OPTIONS") {
        options = true;
      } else {
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), m), allowed.end())
            << r.path_template << " does not take " << m;
      }
      // The set spans all routes, so a method registered twice for one template is caught even
      // when the two registrations are separate.
      EXPECT_TRUE(seen.insert({r.path_template, m}).second)
          << r.path_template << " registers " << m << " twice";
    }
    // Each registration is checked by itself: if a path is registered once per method, every one
    // of those entries must take OPTIONS, unless the row is GET only.
    EXPECT_EQ(options, !row.get_only) << r.path_template << (row.get_only ? " is GET only" : "");
  }
}

TEST_F(RouteTableOrderTest, EveryRouteOfTheTableIsRegistered) {
  // Registrations are flattened into pairs, so it does not matter whether a row's methods come
  // from one registration or several.
  std::set<std::pair<std::string, std::string>> registered;  // (template, method)
  for (const RouteInfo& r : routes_)
    for (const std::string& m : r.methods) registered.insert({r.path_template, m});
  size_t count = 0;
  for (const Row& row : kTable) {
    for (const std::string& m : words(row.methods)) {
      EXPECT_TRUE(registered.count({row.path, m})) << m << " " << row.path << " is not registered";
      ++count;
    }
  }
  // Shows that the loops really went through the whole table.
  EXPECT_EQ(count, 130u);
}

// Where templates overlap, a fixed segment wins only for its own methods and other methods fall
// through to the later "{id}" route; the router must resolve every request as the table's order
// does.
TEST_F(RouteTableOrderTest, EveryRequestReachesTheFirstTableRouteThatTakesIt) {
  std::vector<const RouteInfo*> in_table_order;
  for (const RouteInfo& r : routes_) in_table_order.push_back(&r);
  // Builds the order the router should act by. The sort is stable, so registrations of the same
  // template keep their relative order, and templates missing from the table go last.
  std::stable_sort(in_table_order.begin(), in_table_order.end(),
                   [](const RouteInfo* a, const RouteInfo* b) {
                     return tableIndex(a->path_template, 0) < tableIndex(b->path_template, 0);
                   });
  for (const RouteInfo& probe : routes_) {
    const std::string path = testing::samplePath(probe.path_template);
    for (const char* method : {"GET", "POST", "PUT", "DELETE", "OPTIONS"}) {
      const RouteInfo* expected = nullptr;
      // Tells apart the two refusals: a path that some template matches but with no route for the
      // method is 405, a path no template matches is 404.
      bool path_known = false;
      // The first match in table order that also takes the method wins. For
      // "/api/wishlist/completed", GET stops at the fixed route, DELETE passes it and reaches
      // "/api/wishlist/{id}", and POST is taken by neither, so 405 is expected.
      for (const RouteInfo* r : in_table_order) {
        if (!templateMatches(r->path_template, path)) continue;
        path_known = true;
        if (std::find(r->methods.begin(), r->methods.end(), method) != r->methods.end()) {
          expected = r;
          break;
        }
      }
      Request req = Request::make(method, path);
      RouteMatch m = router_.match(req);
      if (expected) {
        // Fatal on purpose, because the next line dereferences the matched route.
        ASSERT_EQ(m.kind, RouteMatch::Kind::kFound) << method << " " << path;
        EXPECT_EQ(m.route->pathTemplate(), expected->path_template) << method << " " << path;
      } else {
        EXPECT_EQ(m.kind,
                  path_known ? RouteMatch::Kind::kMethodNotAllowed : RouteMatch::Kind::kNotFound)
            << method << " " << path;
      }
    }
  }
}

// The groups' middleware answers the preflight itself and refuses a request without a token
// before any handler (and any database work) runs; GET-only routes refuse OPTIONS outright.
TEST_F(RouteTableOrderTest, GroupRoutesAnswerThePreflightAndAskForAToken) {
  for (const RouteInfo& r : routes_) {
    size_t at = tableIndex(r.path_template, 0);
    if (at == kTable.size()) continue;  // reported by the order test
    const Row& row = kTable[at];
    const std::string path = testing::samplePath(r.path_template);
    Request preflight = Request::make("OPTIONS", path);
    Response pre = router_.serve(preflight);
    // This applies inside the protected group as well: no route takes OPTIONS on the OAuth connect
    // paths, so the router refuses it and the group's CORS headers are not added.
    if (row.get_only) {
      EXPECT_EQ(pre.status, 405) << path;
      EXPECT_EQ(pre.body, "") << path;
      EXPECT_FALSE(pre.headers.has("Access-Control-Allow-Origin")) << path;
    }
    // Root routes ask for no token, so the anonymous requests below would run their real handlers.
    if (row.place == Place::kRoot) continue;
    if (!row.get_only) {
      EXPECT_EQ(pre.status, 200) << path;
      EXPECT_EQ(pre.body, "") << path;
      EXPECT_EQ(pre.headers.value("Access-Control-Allow-Origin"), "*") << path;
      EXPECT_EQ(pre.headers.value("Access-Control-Allow-Methods"),
                "GET, POST, PUT, DELETE, OPTIONS")
          << path;
      EXPECT_EQ(pre.headers.value("Access-Control-Allow-Headers"), "Content-Type, Authorization")
          << path;
    }
    for (const std::string& method : r.methods) {
      if (method == "OPTIONS") continue;
      Request anonymous = Request::make(method, path);
      Response res = router_.serve(anonymous);
      // The administrators' routes give 401 here too, not 403, because the token check comes
      // before the administrator check.
      EXPECT_EQ(res.status, 401) << method << " " << path;
      EXPECT_EQ(res.body, "{\"error\":\"Authorization header required\"}\n")
          << method << " " << path;
    }
  }
}

// Only answers that never block run on the network thread: the router's own (404, 405,
// redirect) and every route's preflight. Every handler, whatever its method, runs on a worker.
TEST_F(RouteTableOrderTest, OnlyThePreflightAndTheRoutersOwnAnswersRunInline) {
  for (const RouteInfo& r : routes_) {
    const std::string path = testing::samplePath(r.path_template);
    // No row of the table lists HEAD or PATCH, so these two take the check beyond the methods of
    // the table.
    for (const char* method : {"GET", "POST", "PUT", "DELETE", "OPTIONS", "HEAD", "PATCH"}) {
      Request req = Request::make(method, path);
      RouteMatch m = router_.match(req);
      // OPTIONS on a GET-only route is a refusal and not a preflight, although it is answered
      // inline as well.
      const bool preflight = m.kind == RouteMatch::Kind::kFound && std::string(method) == "OPTIONS";
      // A found GET gives false and goes to a worker. A found OPTIONS gives true through the
      // second term, and a 404, 405 or redirect through the first.
      EXPECT_EQ(m.runs_inline, m.kind != RouteMatch::Kind::kFound || preflight)
          << method << " " << path;
      EXPECT_EQ(m.preflight, preflight) << method << " " << path;
    }
  }
}

// Every route that takes OPTIONS, public ones too, answers it with the bare preflight and runs
// no handler for it (nothing is read, written or logged but the Todoist webhook's trace).
TEST_F(RouteTableOrderTest, EveryPreflightIsTheBareCorsAnswer) {
  for (const RouteInfo& r : routes_) {
    // GET-only routes are left out here; their 405 is checked with the group routes above.
    if (std::find(r.methods.begin(), r.methods.end(), "OPTIONS") == r.methods.end()) continue;
    const std::string path = testing::samplePath(r.path_template);
    Request req = Request::make("OPTIONS", path);
    Response res = router_.serve(req);
    EXPECT_EQ(res.status, 200) << path;
    EXPECT_EQ(res.body, "") << path;
    // The exact count shows that nothing besides the three CORS headers is sent, not even a
    // Content-Type.
    EXPECT_EQ(res.headers.size(), 3u) << path;
    EXPECT_EQ(res.headers.value("Access-Control-Allow-Origin"), "*") << path;
    EXPECT_EQ(res.headers.value("Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE, OPTIONS")
        << path;
    EXPECT_EQ(res.headers.value("Access-Control-Allow-Headers"), "Content-Type, Authorization")
        << path;
  }
}

}  // namespace
}  // namespace zentrik::server
