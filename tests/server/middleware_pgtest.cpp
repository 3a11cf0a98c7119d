/*
 * Sends requests through the router in process and checks status, headers and exact body text,
 * trailing newline included. MiddlewareTest puts the real authentication and administrator
 * middleware in front of two tiny handlers, so a refusal can come only from the middleware or the
 * router. RouteTableTest goes through the whole application of the Api helper instead, with an
 * uploads directory of its own on disk. Both fixtures build a fresh Api for each test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/reply.h"
#include "core/tokens.h"
#include "platform/crypto/encoding.h"
#include "platform/crypto/hash.h"
#include "platform/crypto/jwt.h"
#include "server/middleware.h"
#include "support/api.h"

namespace zentrik::server {
namespace {

using platform::http::Request;
using platform::http::Response;

// Applied to refusals as well as successes, because a browser withholds a cross-origin answer from
// the page when these headers are missing, and the page could then not read the error.
void expectCors(const Response& res) {
  EXPECT_EQ(res.headers.value("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(res.headers.value("Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE, OPTIONS");
  EXPECT_EQ(res.headers.value("Access-Control-Allow-Headers"), "Content-Type, Authorization");
}

// A token signed with HS512 under the key, which the check must accept like HS256.
std::string hs512Token(const std::string& key) {
  using platform::base64UrlEncode;
  // JWT uses base64url without padding, hence the false. The signature must cover exactly the two
  // encoded parts and the dot between them.
  std::string input = base64UrlEncode("{\"alg\":\"HS512\",\"typ\":\"JWT\"}", false) + "." +
                      base64UrlEncode("{\"user_id\":42}", false);
  return input + "." +
         base64UrlEncode(platform::hmac(platform::HashAlgorithm::kSha512, key, input), false);
}

// A router with one route per group, so the middleware is tested apart from any feature.
class MiddlewareTest : public ::testing::Test {
 protected:
  MiddlewareTest() {
    // Authentication is added first, because the administrator check needs to know whose token was
    // sent.
    auto& admin = router_.group("/");
    admin.use(authMiddleware(api_.app()));
    admin.use(adminMiddleware(api_.app()));
    admin.handle("/admin-only", {"POST", "OPTIONS"},
                 [](Request&) { return core::messageWithCORS(200, "admin"); });
    auto& prot = router_.group("/");
    prot.use(authMiddleware(api_.app()));
    prot.handle("/who", {"GET", "OPTIONS"}, [](Request& r) {
      // The dereference relies on authMiddleware having stored the user ID. Echoing it lets the
      // tests see which user was recognised.
      return core::messageWithCORS(200, std::to_string(*core::getUserIDFromContext(r)));
    });
  }

  // No value sends no Authorization header at all, while an empty string sends an empty one; the
  // refusal cases need both.
  Response call(const std::string& method, const std::string& target,
                std::optional<std::string> authorization) {
    Request req = Request::make(method, target);
    if (authorization) req.headers().add("Authorization", *authorization);
    return router_.serve(req);
  }

  testing::Api api_;
  platform::http::Router router_;
};

TEST_F(MiddlewareTest, AuthenticationRefusals) {
  const std::string good = api_.tokenFor(42);
  platform::Instant now = platform::now();
  // The last argument is the time of issue. A token is good for 24 hours, so one issued 24 hours
  // and a second ago has just expired, while the 23-hour-old one still passes.
  auto expired = core::generateAccessToken(api_.app().jwtSecret, 42,
                                           now - std::chrono::hours(24) - std::chrono::seconds(1));
  auto recent = core::generateAccessToken(api_.app().jwtSecret, 42, now - std::chrono::hours(23));
  auto other_key = core::generateAccessToken("another-secret", 42, now);
  ASSERT_TRUE(expired && recent && other_key);
  // This token has the right key, a known user and ten minutes left, so its type is the only
  // ground for refusing it.
  platform::OrderedJson state_claims = {
      {"user_id", 42},
      {"type", "oauth_state"},
      {"exp",
       std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() + 600}};
  auto state_token = platform::signJwt(state_claims, api_.app().jwtSecret);
  ASSERT_TRUE(state_token);
  auto hs512 = std::make_optional(hs512Token(api_.app().jwtSecret));

  struct Case {
    std::optional<std::string> header;
    int status;
    std::string body;
  };
  // There are three different refusals: header missing or empty, header malformed, token rejected.
  // The scheme is case-sensitive and takes exactly one blank before the token, so "bearer" and a
  // doubled blank count as malformed.
  const std::vector<Case> cases = {
      {std::nullopt, 401, "{\"error\":\"Authorization header required\"}\n"},
      {"", 401, "{\"error\":\"Authorization header required\"}\n"},
      {"Bearer", 401, "{\"error\":\"Invalid authorization header format\"}\n"},
      {"Bearer  " + good, 401, "{\"error\":\"Invalid authorization header format\"}\n"},
      {"bearer " + good, 401, "{\"error\":\"Invalid authorization header format\"}\n"},
      {"Token " + good, 401, "{\"error\":\"Invalid authorization header format\"}\n"},
      {"Bearer not-a-token", 401, "{\"error\":\"Invalid or expired token\"}\n"},
      {"Bearer " + *expired, 401, "{\"error\":\"Invalid or expired token\"}\n"},
      {"Bearer " + *other_key, 401, "{\"error\":\"Invalid or expired token\"}\n"},
      {"Bearer " + *state_token, 401, "{\"error\":\"Invalid or expired token\"}\n"},
      {"Bearer " + good, 200, "{\"message\":\"42\"}\n"},
      {"Bearer " + *recent, 200, "{\"message\":\"42\"}\n"},
      {"Bearer " + *hs512, 200, "{\"message\":\"42\"}\n"},
  };
  for (const Case& c : cases) {
    Response res = call("GET", "/who", c.header);
    EXPECT_EQ(res.status, c.status) << c.header.value_or("<none>");
    EXPECT_EQ(res.body, c.body) << c.header.value_or("<none>");
    EXPECT_EQ(res.headers.value("Content-Type"), "application/json");
    expectCors(res);
  }
}

TEST_F(MiddlewareTest, OptionsIsAnsweredBeforeAnyToken) {
  for (const char* path : {"/who", "/admin-only"}) {
    // With another method this header would give 401, so a 200 shows that the preflight is
    // answered before the header is examined. Browsers send preflights without credentials.
    Response res = call("OPTIONS", path, "garbage");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, "");
    expectCors(res);
  }
}

TEST_F(MiddlewareTest, AdministratorCheck) {
  int64_t admin = api_.createUser("admin@example.com", true);
  int64_t plain = api_.createUser("plain@example.com", false);
  struct Case {
    int64_t user;
    int status;
    std::string body;
  };
  // User 9999 was never created, but the token is validly signed, so authentication passes and the
  // administrator check answers 404.
  for (const Case& c : std::vector<Case>{
           {admin, 200, "{\"message\":\"admin\"}\n"},
           {plain, 403, "{\"error\":\"Forbidden: Admin access required\"}\n"},
           {9999, 404, "{\"error\":\"User not found\"}\n"},
       }) {
    Response res = call("POST", "/admin-only", "Bearer " + api_.tokenFor(c.user));
    EXPECT_EQ(res.status, c.status) << c.user;
    EXPECT_EQ(res.body, c.body) << c.user;
  }
}

TEST(ReplyTest, ErrorBodyIsOneEscapedKeyAndANewline) {
  Response res = core::sendErrorWithCORS("bad <b> & \"q\"", 400);
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body, "{\"error\":\"bad \\u003cb\\u003e \\u0026 \\\"q\\\"\"}\n");
  EXPECT_EQ(res.headers.value("Content-Type"), "application/json");
  expectCors(res);
}

// The root table as a whole: public, file and unknown routes.
class RouteTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The database name in the path keeps tests on different databases out of each other's files.
    uploads_ = std::filesystem::temp_directory_path() / ("zentrik-uploads-" + api_.db().name());
    std::filesystem::create_directories(uploads_ / "wishlist" / "7");
    // These are the first bytes of a JPEG, so content and extension agree on the type. The blank
    // also ends the last hex escape.
    std::ofstream(uploads_ / "wishlist" / "7" / "a.jpg") << "\xff\xd8\xff jpeg bytes";
    // Placed beside the uploads directory, exactly where a single ".." would lead.
    std::ofstream(uploads_.parent_path() / ("secret-" + api_.db().name())) << "secret";
    ::setenv("UPLOADS_DIR", uploads_.c_str(), 1);
  }
  void TearDown() override {
    std::filesystem::remove_all(uploads_);
    // This file lies outside uploads_, so remove_all does not reach it.
    std::filesystem::remove(uploads_.parent_path() / ("secret-" + api_.db().name()));
  }
  testing::Api api_;
  std::filesystem::path uploads_;
};

TEST_F(RouteTableTest, UploadedFilesAreServedOnlyFromTheUploadsDirectory) {
  Response img = api_.call("GET", "/uploads/wishlist/7/a.jpg");
  EXPECT_EQ(img.status, 200);
  EXPECT_EQ(img.headers.value("Content-Type"), "image/jpeg");
  EXPECT_FALSE(img.headers.has("Access-Control-Allow-Origin"));

  // The root, a subdirectory and a missing file give the same answer, so directories are never
  // listed.
  for (const std::string& target :
       std::vector<std::string>{"/uploads/", "/uploads/wishlist", "/uploads/missing.jpg"}) {
    Response res = api_.call("GET", target);
    EXPECT_EQ(res.status, 404) << target;
    EXPECT_EQ(res.body, "404 page not found\n") << target;
  }
  // ".." is resolved before routing, whether written plainly or escaped, so it never reaches
  // the file handler.
  for (const std::string& target : std::vector<std::string>{
           "/uploads/../secret-" + api_.db().name(), "/uploads/..%2Fsecret-" + api_.db().name()}) {
    Response dotted = api_.call("GET", target);
    EXPECT_EQ(dotted.status, 301) << target;
    EXPECT_EQ(dotted.headers.value("Location"), "/secret-" + api_.db().name());
  }
  EXPECT_EQ(api_.call("OPTIONS", "/uploads/wishlist/7/a.jpg").status, 405);
}

TEST_F(RouteTableTest, UnknownPathsAndWrongMethods) {
  Response unknown = api_.call("GET", "/api/definitely/unknown");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "404 page not found\n");
  EXPECT_FALSE(unknown.headers.has("Access-Control-Allow-Origin"));
  // The path is known but takes GET only, hence 405 with an empty body and not 404.
  Response wrong = api_.call("POST", "/admin");
  EXPECT_EQ(wrong.status, 405);
  EXPECT_EQ(wrong.body, "");
  Response doubled = api_.call("GET", "/api//auth/me");
  // This is a protected route, yet the redirect to the cleaned path comes without any token being
  // asked for.
  EXPECT_EQ(doubled.status, 301);
  EXPECT_EQ(doubled.headers.value("Location"), "/api/auth/me");
}

TEST_F(RouteTableTest, AdminPageFromTheWorkingDirectoryFirst) {
  auto cwd = uploads_ / "cwd";
  std::filesystem::create_directories(cwd / "zentrik-backend");
  std::ofstream(cwd / "zentrik-backend" / "admin.html") << "<p>sub</p>";
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(cwd);
  Response sub = api_.call("GET", "/admin");
  std::ofstream(cwd / "admin.html") << "<p>top</p>";
  // Both copies exist now and the top one wins, which also shows that the file is looked up anew
  // for each request.
  Response top = api_.call("GET", "/admin.html");
  std::filesystem::remove(cwd / "admin.html");
  std::filesystem::remove_all(cwd / "zentrik-backend");
  Response none = api_.call("GET", "/admin");
  // The working directory belongs to the whole process, so it is restored before TearDown removes
  // the tree it points into.
  std::filesystem::current_path(old);

  EXPECT_EQ(testing::bodyText(sub), "<p>sub</p>");
  EXPECT_EQ(testing::bodyText(top), "<p>top</p>");
  // Only the media type is compared, as a charset may follow it.
  EXPECT_EQ(top.headers.value("Content-Type").substr(0, 9), "text/html");
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(none.body, "404 page not found\n");
}

}  // namespace
}  // namespace zentrik::server
