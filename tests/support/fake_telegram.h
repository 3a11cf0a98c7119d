#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zentrik::testing {

// One request as the fake received it.
struct RecordedRequest {
  std::string method;      // "POST"
  std::string target;      // path with query, as sent
  std::string path;        // without the query
  std::string token;       // "<token>" of "/bot<token>/<method>"; empty for other paths
  std::string bot_method;  // "<method>" of "/bot<token>/<method>"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Parameters of the call: the JSON body, or the form fields and query keys as strings.
  nlohmann::json params = nlohmann::json::object();

  // First header of that name, without regard to case; empty when absent.
  std::string header(std::string_view name) const;
};

struct FakeReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};  // waited before answering (time-out tests)
};

// A loopback stand-in for the Telegram Bot API (and, for client tests, any small HTTP server):
// HTTP/1.1 on 127.0.0.1 (or another loopback address) at a free port, served on threads of its
// own, recording every request.
// A method without a scripted reply answers {"ok":true,...}: getMe with the bot's identity,
// sendMessage with the message, anything else with "result": true.
class FakeTelegram {
 public:
  // `address`: the loopback address to listen on, e.g. "127.0.0.2".
  explicit FakeTelegram(std::string address = "127.0.0.1");
  ~FakeTelegram();
  FakeTelegram(const FakeTelegram&) = delete;
  FakeTelegram& operator=(const FakeTelegram&) = delete;

  // "http://<address>:<port>", the value for TELEGRAM_API_BASE_URL.
  std::string baseUrl() const;
  int port() const { return port_; }

  void setBotUsername(std::string username);

  // Scripted replies for a Bot API method (or, for paths outside "/bot...", the full path).
  // replyOnce answers are queued and used first, one per request; reply sets the lasting answer.
  void reply(const std::string& method, FakeReply r);
  void replyOnce(const std::string& method, FakeReply r);

  // A Bot API refusal: {"ok":false,"error_code":code,"description":description} with HTTP code.
  static FakeReply apiError(int code, const std::string& description);
  // A Bot API success carrying `result`.
  static FakeReply apiOk(const nlohmann::json& result);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(std::string_view bot_method) const;
  // Waits until at least `count` requests arrived (for sends made on another task).
  bool waitForRequests(size_t count, std::chrono::milliseconds timeout) const;
  void clear();

 private:
  void acceptLoop();
  void serveConnection(int fd);
  FakeReply answerFor(const RecordedRequest& request);

  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::string address_;
  int port_ = 0;
  std::thread acceptor_;

  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::vector<std::thread> connections_;
  std::vector<int> open_fds_;
  std::vector<RecordedRequest> requests_;
  std::map<std::string, std::deque<FakeReply>> once_;
  std::map<std::string, FakeReply> lasting_;
  std::string username_ = "zentrik_test_bot";
  long long next_message_id_ = 1;
};

// A loopback port that nothing listens on (bound and released again), for refused connections.
int unusedLoopbackPort();

}  // namespace zentrik::testing
