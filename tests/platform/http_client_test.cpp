/*
 * Runs the HTTP client against a local fake server: a test registers replies by path, sends a
 * request, then checks the answer and what the server recorded. A failed exchange comes back as an
 * error result, whereas a status such as 404 is still an answer. Further tests cover the limits on
 * a request: body size, time, redirects, scheme and destination address. The last test needs no
 * server and checks that a secret is masked in errors.
 */
#include "platform/http_client.h"

#include <gtest/gtest.h>

#include <string>

#include "support/fake_telegram.h"
#include "support/scoped_env.h"

namespace zentrik::platform {
namespace {

using testing::FakeReply;
using testing::FakeTelegram;

TEST(HttpClientTest, PostCarriesHeadersAndBodyAndReadsTheAnswer) {
  FakeTelegram server;
  FakeReply reply;
  reply.status = 201;
  reply.body = "created";
  reply.content_type = "text/plain";
  reply.headers = {{"X-Reply", "yes"}};
  server.reply("/things", reply);

  HttpRequest request;
  request.method = "POST";
  // The reply is registered for the path alone, so the fake server has to match without the query,
  // while the target it records keeps it.
  request.url = server.baseUrl() + "/things?x=1";
  request.headers = {{"Content-Type", "application/json"}, {"X-Custom", "abc"}};
  request.body = R"({"a":1})";
  Result<HttpResponse> answer = httpRequest(request);

  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->status, 201);
  EXPECT_EQ(answer->body, "created");
  // The header was sent as X-Reply, so finding it here shows that lookup ignores case.
  EXPECT_EQ(answer->header("x-reply"), "yes");
  EXPECT_EQ(answer->header("Content-Type"), "text/plain");
  ASSERT_EQ(server.requests().size(), 1u);
  const testing::RecordedRequest seen = server.requests()[0];
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/things?x=1");
  EXPECT_EQ(seen.header("X-Custom"), "abc");
  EXPECT_EQ(seen.body, R"({"a":1})");
}

TEST(HttpClientTest, GetSendsNoBodyAndAnyStatusIsAnAnswer) {
  FakeTelegram server;
  HttpRequest request;
  // The method is left unset, which makes it a GET, and no reply is registered for this path,
  // which makes the server answer 404.
  request.url = server.baseUrl() + "/missing";
  Result<HttpResponse> answer = httpRequest(request);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->status, 404);
  EXPECT_EQ(server.requests().at(0).method, "GET");
  EXPECT_EQ(server.requests().at(0).body, "");
}

TEST(HttpClientTest, BodyStopsAtTheCapAndKeepsWhatFitted) {
  FakeTelegram server;
  FakeReply reply;
  // The halves use different letters so that a cut at 5000 must leave nothing but a's; one byte
  // too many would show as a b.
  reply.body = std::string(5000, 'a') + std::string(5000, 'b');
  server.reply("/big", reply);

  HttpRequest request;
  request.url = server.baseUrl() + "/big";
  request.max_response_bytes = 5000;
  Result<HttpResponse> answer = httpRequest(request);
  ASSERT_TRUE(answer) << answer.error().message;
  // Reaching the cap is not an error: status and the first bytes are kept, and the flag tells the
  // caller that the body is incomplete.
  EXPECT_TRUE(answer->truncated);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, std::string(5000, 'a'));

  // A body exactly as long as the cap is complete and must not be marked as cut.
  request.max_response_bytes = 10000;
  answer = httpRequest(request);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->truncated);
  EXPECT_EQ(answer->body.size(), 10000u);
}

TEST(HttpClientTest, TimeOutAndRefusalAreErrorsQuotingTheRequest) {
  FakeTelegram server;
  FakeReply slow;
  slow.delay = std::chrono::milliseconds(3000);
  server.reply("/slow", slow);

  HttpRequest request;
  request.url = server.baseUrl() + "/slow";
  request.timeout = std::chrono::milliseconds(200);
  auto started = std::chrono::steady_clock::now();
  Result<HttpResponse> answer = httpRequest(request);
  ASSERT_FALSE(answer);
  // The bound lies between the client's 200 ms limit and the server's 3 s delay, so passing it
  // shows that the client gave up by itself instead of waiting for the reply.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  // rfind from position 0 can match only at the very start, so this is a prefix check. The text
  // after the prefix depends on the cause and is left open. The method appears as "Get", not
  // "GET".
  EXPECT_EQ(answer.error().message.rfind("Get \"" + request.url + "\": ", 0), 0u)
      << answer.error().message;

  request.method = "POST";
  request.url = "http://127.0.0.1:" + std::to_string(testing::unusedLoopbackPort()) + "/x";
  answer = httpRequest(request);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message.rfind("Post \"" + request.url + "\": ", 0), 0u)
      << answer.error().message;
}

TEST(HttpClientTest, OnlyHttpAndHttpsAreReached) {
  for (const char* url :
       {"file:///etc/hostname", "ftp://127.0.0.1/", "gopher://127.0.0.1/", "dict://127.0.0.1/"}) {
    HttpRequest request;
    request.url = url;
    request.timeout = std::chrono::milliseconds(2000);
    Result<HttpResponse> answer = httpRequest(request);
    EXPECT_FALSE(answer) << url;
  }
}

TEST(HttpClientTest, RedirectsFollowUpToTheLimitAndOnlyToHttp) {
  FakeTelegram server;
  FakeReply moved;
  moved.status = 302;
  moved.headers = {{"Location", "/b"}};
  server.reply("/a", moved);
  FakeReply target;
  target.body = "at b";
  server.reply("/b", target);
  FakeReply to_file;
  to_file.status = 302;
  to_file.headers = {{"Location", "file:///etc/hostname"}};
  server.reply("/file", to_file);

  HttpRequest request;
  request.url = server.baseUrl() + "/a";
  Result<HttpResponse> followed = httpRequest(request);
  ASSERT_TRUE(followed) << followed.error().message;
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "at b");
  // The answer reports the address that finally replied, not the one asked for.
  EXPECT_EQ(followed->url, server.baseUrl() + "/b");
  EXPECT_EQ(followed->header("Location"), "");  // headers are the final answer's

  // With no redirects allowed, the 302 itself is the answer, with its Location left for the caller
  // to read; it is not an error.
  request.max_redirects = 0;
  Result<HttpResponse> kept = httpRequest(request);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->status, 302);
  EXPECT_EQ(kept->header("Location"), "/b");

  // Redirects are allowed again, so what makes this request fail is the file scheme of the target
  // and not the limit.
  request.max_redirects = 10;
  request.url = server.baseUrl() + "/file";
  EXPECT_FALSE(httpRequest(request));
}

// Connections are checked on the address actually connected to: a literal, a name and every
// redirect. The refused addresses outside loopback are refused before any socket exists.
TEST(HttpClientTest, FilteredRequestsConnectOnlyToAllowedAddresses) {
  // Two loopback addresses let one server be allowed and the other refused although both are
  // listening, so a refusal cannot be mistaken for a server that is down.
  FakeTelegram open_site("127.0.0.2");
  FakeTelegram closed_site;  // 127.0.0.1
  FakeReply page;
  page.body = "open";
  open_site.reply("/page", page);
  closed_site.reply("/page", page);
  FakeReply away;
  away.status = 302;
  away.headers = {{"Location", closed_site.baseUrl() + "/page"}};
  open_site.reply("/away", away);
  FakeReply by_name;
  by_name.status = 302;
  by_name.headers = {{"Location", "http://localhost:" + std::to_string(closed_site.port()) + "/"}};
  open_site.reply("/by-name", by_name);
  // A proxy from the environment is not used: it would connect in the request's place.
  testing::ScopedEnv proxy("http_proxy", closed_site.baseUrl());
  testing::ScopedEnv no_proxy("no_proxy", nullptr);

  HttpRequest request;
  request.timeout = std::chrono::milliseconds(5000);
  request.destinations = DestinationFilter(*parseIpNetworkList("127.0.0.2/32"));
  request.url = open_site.baseUrl() + "/page";
  Result<HttpResponse> answer = httpRequest(request);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->body, "open");

  // The list reaches the closed server directly, by name, through redirects from the allowed
  // server, and through the IPv6 form that wraps 127.0.0.1. In the redirect cases the first
  // connection is permitted, so the check has to be made again for the next one.
  const std::string refused[] = {
      closed_site.baseUrl() + "/page",
      "http://localhost:" + std::to_string(closed_site.port()) + "/page",
      open_site.baseUrl() + "/away",
      open_site.baseUrl() + "/by-name",
      "http://10.1.2.3:81/",
      "http://169.254.169.254/latest/meta-data/",
      "http://[fd00::1]:81/",
      "http://[::ffff:127.0.0.1]:" + std::to_string(closed_site.port()) + "/",
  };
  for (const std::string& url : refused) {
    request.url = url;
    answer = httpRequest(request);
    ASSERT_FALSE(answer) << url;
    // The message quotes the URL of the request even when a redirect led to the refused address:
    // for /away it names the open server.
    EXPECT_EQ(answer.error().message, "Get \"" + url + "\": destination address not allowed");
  }
  // The closed server can answer, so an empty record shows that the refusals came before any
  // request was sent to it.
  EXPECT_TRUE(closed_site.requests().empty());

  // Without a filter, and without allowed networks, the same addresses behave as they always did
  // and as refused.
  request.destinations.reset();
  request.url = open_site.baseUrl() + "/away";
  testing::ScopedEnv direct("http_proxy", nullptr);
  ASSERT_TRUE(httpRequest(request));
  EXPECT_EQ(closed_site.requests().size(), 1u);
  // An empty filter differs from no filter: it allows no network, so even the address accepted
  // above is refused, whereas the reset just before lifted the check entirely.
  request.destinations = DestinationFilter();
  request.url = open_site.baseUrl() + "/page";
  EXPECT_FALSE(httpRequest(request));
}

TEST(HttpClientTest, MaskSecretCoversTheWholeCauseChain) {
  Error inner = errorf("Post \"https://h/botSECRET/x\": refused (SECRET)");
  // Wrapping copies the inner message into the outer one and also keeps the inner error as the
  // cause. The secret therefore stands in both places, and masking the top message alone would
  // leave it readable in the cause.
  Error outer = wrap("failed: ", inner);
  Error masked = maskSecret(outer, "SECRET");
  EXPECT_EQ(masked.message, "failed: Post \"https://h/bot<token>/x\": refused (<token>)");
  ASSERT_TRUE(masked.cause);
  EXPECT_EQ(masked.cause->message, "Post \"https://h/bot<token>/x\": refused (<token>)");
  EXPECT_EQ(maskSecret("unchanged", ""), "unchanged");
}

}  // namespace
}  // namespace zentrik::platform
