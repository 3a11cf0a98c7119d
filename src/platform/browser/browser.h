#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/destination_filter.h"
#include "platform/json.h"
#include "platform/result.h"

namespace zentrik::platform {
class WorkerPool;
}

namespace zentrik::platform::browser {

// The browser to start: `configured` (the CHROMIUM_PATH setting) when not empty, else the first
// of chromium, chromium-browser, google-chrome-stable and google-chrome found on PATH.
Result<std::string> findChromium(const std::string& configured = {});

struct LaunchOptions {
  std::string executable;  // empty: findChromium()
  // The account the browser runs as when this process runs as root (the CHROMIUM_USER setting).
  std::string run_as_user = "nobody";
  // Added to the fixed start flags, e.g. "--disable-dev-shm-usage".
  std::vector<std::string> flags;
  // Bounds everything done with the browser, its start included.
  std::chrono::milliseconds timeout{30000};
  // For pages an outside user names: the page then reaches the network only through this
  // process. Every request it makes (the page itself, frames, scripts, images, fetches) is held
  // through the DevTools protocol, made here by the HTTP client under this filter, so each
  // connection is checked on the address connected to, and its answer handed to the page; a
  // refused one fails inside the page. Whatever the browser would open by itself (WebSockets,
  // WebRTC, connections it prepares ahead) goes to a closed loopback port as its proxy.
  std::optional<DestinationFilter> destinations;
};

// One headless Chromium process driven over the DevTools protocol through a pipe
// (--remote-debugging-pipe), with one page. The browser's sandbox always stays on: when this
// process runs as root the browser runs as the unprivileged user CHROMIUM_USER (default
// "nobody"), since Chromium refuses to start its sandbox as root. Each instance has a fresh
// profile directory that it removes again; the browser ends when the instance does.
class Browser {
 public:
  static Result<std::unique_ptr<Browser>> launch(const LaunchOptions& options);
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // Loads the URL in the page and waits for its load event. A page the browser cannot load at
  // all (refused, unknown host) fails with the browser's error name.
  Status navigate(std::string_view url);
  // Waits until the first element matching the CSS selector exists and takes up space.
  Status waitVisible(std::string_view selector);
  // Waits, but not past the deadline.
  Status sleep(std::chrono::milliseconds duration);
  // Evaluates a JavaScript expression in the page (awaiting a promise it returns) and gives its
  // value as JSON; a thrown exception is an error.
  Result<OrderedJson> evaluate(std::string_view expression);

  // The fresh profile directory of this instance (removed when the instance goes).
  const std::string& profileDir() const { return profile_dir_; }

 private:
  Browser() = default;
  Status start(const LaunchOptions& options);
  Result<OrderedJson> call(std::string_view method, OrderedJson params, bool on_page = true);
  Status send(const OrderedJson& message);
  // Reads one message, or fails at the deadline.
  Result<OrderedJson> readMessage();
  // Takes in what the browser wrote until `until` (no error when nothing came).
  Status readMore(std::chrono::steady_clock::time_point until);
  Error deadlineError() const;
  void shutdown();
  bool isHeldRequest(const OrderedJson& message) const;
  // Has a fetcher make the request the page waits for and queue the command that answers it.
  void holdRequest(OrderedJson event);
  // Sends the answers of held requests that the fetchers finished.
  Status sendFetched();

  std::optional<DestinationFilter> destinations_;
  int sink_ = -1;           // the loopback port nothing listens on, the browser's proxy
  int wake_[2] = {-1, -1};  // a fetcher finished a request
  std::unique_ptr<WorkerPool> fetchers_;
  std::atomic<bool> stopping_{false};
  std::mutex fetched_mutex_;
  std::deque<OrderedJson> fetched_;  // commands that answer held requests, ready to send

  pid_t pid_ = -1;
  int channel_ = -1;  // our end of the DevTools connection
  int stderr_ = -1;   // the browser's standard error, kept only as a tail for error texts
  std::string profile_dir_;
  std::chrono::steady_clock::time_point deadline_;
  std::chrono::milliseconds timeout_{0};
  std::string session_id_;
  long long next_id_ = 1;
  std::string inbox_;
  std::deque<OrderedJson> events_;
  std::string stderr_tail_;
};

}  // namespace zentrik::platform::browser
