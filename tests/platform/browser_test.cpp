#include "platform/browser/browser.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>

#include "support/fake_telegram.h"

namespace zentrik::platform::browser {
namespace {

using testing::FakeReply;
using testing::FakeTelegram;

FakeReply page(std::string html) {
  FakeReply r;
  r.content_type = "text/html; charset=utf-8";
  r.body = std::move(html);
  return r;
}

// The browser is an optional program on a developer's machine; without it these tests say so
// and stop, while everything that does not start a browser is still tested elsewhere.
class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp also keeps the test body from running, so the bodies can take an
    // installed browser for granted.
    auto found = findChromium();
    if (!found) GTEST_SKIP() << "chromium is not installed: " << found.error().message;
  }

  // A failed launch is recorded with EXPECT and returned as nullptr, because gtest's ASSERT macros
  // cannot be used in a function that returns a value. Callers therefore have to check the pointer
  // before using it.
  std::unique_ptr<Browser> launch(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    LaunchOptions options;
    options.flags = {"--headless", "--disable-gpu", "--disable-dev-shm-usage"};
    options.timeout = timeout;
    auto browser = Browser::launch(options);
    EXPECT_TRUE(browser) << browser.error().message;
    return browser ? std::move(*browser) : nullptr;
  }

  FakeTelegram site_;
};

TEST_F(BrowserTest, LoadsAPageAndEvaluatesScripts) {
  site_.reply("/p", page("<html><head><title>Plain &amp; simple</title></head>"
                         "<body><p id='x'>hi</p><p id='hidden' style='display:none'>no</p>"
                         "</body></html>"));
  auto browser = launch();
  ASSERT_TRUE(browser);
  ASSERT_TRUE(browser->navigate(site_.baseUrl() + "/p"));
  ASSERT_TRUE(browser->waitVisible("body"));

  // The parentheses make the braces an object literal; without them the script would parse as a
  // block. The expected dump also fixes the key order and shows &amp; already decoded in the
  // title.
  auto value = browser->evaluate("({title: document.title, n: 1 + 1, none: null})");
  ASSERT_TRUE(value) << value.error().message;
  EXPECT_EQ(value->dump(), R"({"title":"Plain & simple","n":2,"none":null})");

  // evaluate waits for a promise and returns what it resolves to, not the promise object.
  auto awaited = browser->evaluate("new Promise(r => setTimeout(() => r('later'), 10))");
  ASSERT_TRUE(awaited) << awaited.error().message;
  EXPECT_EQ(*awaited, "later");

  // throw is a statement, so it needs a function around it to be usable as an expression.
  auto thrown = browser->evaluate("(() => { throw new Error('boom'); })()");
  ASSERT_FALSE(thrown);
  EXPECT_NE(thrown.error().message.find("exception in page script: Error: boom"), std::string::npos)
      << thrown.error().message;

  // The browser went out as a desktop browser would: it asked for the page itself.
  EXPECT_FALSE(site_.requests().empty());
}

TEST_F(BrowserTest, UnreachablePageFailsWithTheBrowsersReason) {
  auto browser = launch();
  ASSERT_TRUE(browser);
  Status loaded =
      browser->navigate("http://127.0.0.1:" + std::to_string(testing::unusedLoopbackPort()) + "/");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message, "page load error net::ERR_CONNECTION_REFUSED");
}

TEST_F(BrowserTest, OneDeadlineBoundsEverythingAndTheBrowserIsGoneAfterwards) {
  FakeReply slow = page("<title>late</title>");
  // The reply comes 12 seconds after the 8 second limit, so navigation can only end by timing out.
  slow.delay = std::chrono::seconds(20);
  site_.reply("/slow", slow);
  site_.reply("/hidden", page("<body style='display:none'>x</body>"));

  std::string profile;
  {
    // Generous enough for a slow start on a loaded machine; the page takes longer still.
    auto browser = launch(std::chrono::seconds(8));
    ASSERT_TRUE(browser);
    // The clock starts after launch, which has already used part of the 8 seconds; the 10 second
    // bound below leaves slack for a busy machine.
    auto start = std::chrono::steady_clock::now();
    Status loaded = browser->navigate(site_.baseUrl() + "/slow");
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message, "timed out after 8000 ms");
    EXPECT_LT(took, std::chrono::seconds(10));
    // With the time used up, waiting and sleeping fail at once instead of hanging.
    EXPECT_FALSE(browser->waitVisible("body"));
    EXPECT_FALSE(browser->sleep(std::chrono::seconds(1)));

    // The path is copied into a string outside the block, since the browser is destroyed at the
    // closing brace and the check after it still needs the path.
    profile = browser->profileDir();
    EXPECT_TRUE(std::filesystem::exists(profile)) << profile;
  }
  // The profile is removed with the browser.
  EXPECT_FALSE(std::filesystem::exists(profile)) << profile;
}

TEST_F(BrowserTest, WithADestinationFilterEveryRequestIsMadeAndCheckedHere) {
  FakeTelegram open_site("127.0.0.2");
  FakeTelegram own;  // 127.0.0.1
  FakeReply first = page("<html><body>page</body></html>");
  first.headers = {{"Set-Cookie", "s=2; Path=/"}};
  open_site.reply("/p", first);
  FakeReply echo;
  echo.content_type = "text/plain";
  echo.body = "echoed";
  echo.headers = {{"X-Seen", "yes"}};
  open_site.reply("/echo", echo);

  LaunchOptions options;
  options.flags = {"--headless", "--disable-gpu", "--disable-dev-shm-usage"};
  options.destinations = DestinationFilter(*parseIpNetworkList("127.0.0.2/32"));
  auto browser = Browser::launch(options);
  ASSERT_TRUE(browser) << browser.error().message;
  ASSERT_TRUE((*browser)->navigate(open_site.baseUrl() + "/p"));

  // A request of the page's script goes out with its method, body, headers and cookies, and its
  // answer comes back whole; one to a refused address fails inside the page.
  auto value = (*browser)->evaluate(
      "(async () => { document.cookie = 'c=1'; const r = await fetch('/echo', {method: 'POST', "
      "body: 'a=1', headers: "
      "{'X-Mine': 'm'}}); const own = await fetch('" +
      own.baseUrl() +
      "/x').then(() => 'reached', e => e.name); return [r.status, "
      "r.headers.get('X-Seen'), await r.text(), own]; })()");
  ASSERT_TRUE(value) << value.error().message;
  EXPECT_EQ(value->dump(), R"([200,"yes","echoed","TypeError"])");
  auto seen = open_site.requests();
  auto posted =
      std::find_if(seen.begin(), seen.end(), [](const auto& r) { return r.path == "/echo"; });
  ASSERT_NE(posted, seen.end());
  EXPECT_EQ(posted->method, "POST");
  EXPECT_EQ(posted->body, "a=1");
  EXPECT_EQ(posted->header("X-Mine"), "m");
  // Cookies stay the browser's: those its answers set and those the page's script set.
  EXPECT_EQ(posted->header("Cookie"), "s=2; c=1");

  Status refused = (*browser)->navigate(own.baseUrl() + "/p");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "page load error net::ERR_ADDRESS_UNREACHABLE");
  EXPECT_TRUE(own.requests().empty());

  // A request still being made when the browser goes is given up, not waited for.
  FakeReply slow = page("late");
  slow.delay = std::chrono::seconds(20);
  open_site.reply("/slow", slow);
  ASSERT_TRUE((*browser)->navigate(open_site.baseUrl() + "/p"));
  ASSERT_TRUE((*browser)->evaluate("fetch('/slow'); 1"));
  auto asked_slow = [&] {
    auto all = open_site.requests();
    return std::any_of(all.begin(), all.end(), [](const auto& r) { return r.path == "/slow"; });
  };
  // Held requests are made while the driver is at work, as it is from navigation to evaluation.
  for (int i = 0; i < 100 && !asked_slow(); ++i)
    ASSERT_TRUE((*browser)->sleep(std::chrono::milliseconds(100)));
  ASSERT_TRUE(asked_slow());
  auto closing = std::chrono::steady_clock::now();
  browser->reset();
  EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(5));
}

TEST_F(BrowserTest, HiddenBodyIsNotVisible) {
  site_.reply("/hidden", page("<html><body style='display:none'>x</body></html>"));
  // The body never becomes visible, so this test uses up its whole 10 seconds. The limit is kept
  // short for that reason, yet must still leave room for launch and navigation.
  auto browser = launch(std::chrono::seconds(10));
  ASSERT_TRUE(browser);
  ASSERT_TRUE(browser->navigate(site_.baseUrl() + "/hidden"));
  Status visible = browser->waitVisible("body");
  ASSERT_FALSE(visible);
  EXPECT_EQ(visible.error().message, "timed out after 10000 ms");
}

TEST(FindChromiumTest, SettingNamesTheExecutable) {
  auto missing = findChromium("/nonexistent/chromium");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "CHROMIUM_PATH /nonexistent/chromium is not an executable file");

  auto found = findChromium("/bin/sh");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, "/bin/sh");
}

TEST(BrowserLaunchTest, ProgramThatIsNoBrowserFailsCleanly) {
  LaunchOptions options;
  // This program exits at once, so the error should report the closed connection rather than a
  // timeout.
  options.executable = "/bin/false";
  options.timeout = std::chrono::seconds(5);
  auto browser = Browser::launch(options);
  ASSERT_FALSE(browser);
  EXPECT_NE(browser.error().message.find("browser closed the connection"), std::string::npos)
      << browser.error().message;
}

}  // namespace
}  // namespace zentrik::platform::browser
