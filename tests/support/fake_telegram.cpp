/*
 * Plays an HTTP/1.1 server on a loopback socket. One thread accepts connections and starts a
 * thread for each; that thread reads a request, splits it into path, bot method and parameters,
 * picks an answer, records the request and writes the answer, repeating while the connection stays
 * open. The mutex guards the recorded requests, scripted replies, open descriptors and stop flag,
 * which the test's thread shares with the server's threads. Destruction sets the stop flag, wakes
 * whatever is blocked, and joins the acceptor before the connections.
 */
#include "support/fake_telegram.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zentrik::testing {
namespace {

using nlohmann::json;

// 16777216 bytes. The limit is tested only while a request is still incomplete; past it the
// connection closes without an answer.
constexpr size_t kMaxRequestBytes = 16 * 1024 * 1024;

// Malformed numbers read as 0 rather than throwing on a server thread.
size_t parseSize(std::string_view text, int base) {
  try {
    // Parsing stops at the first character that is no digit of the base, so the chunk size "1a;x"
    // in base 16 gives 26. Empty text throws and ends as 0, which is how a missing Content-Length
    // comes to mean no body.
    return std::stoul(std::string(text), nullptr, base);
  } catch (...) {
    return 0;
  }
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char matters because tolower is undefined for negative values other than
  // EOF, which a plain char above 127 may be.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

// Decodes form text: "a+b%21" becomes "a b!". A percent sign without two hex digits after it is
// kept as it stands.
std::string percentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() &&
               std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(parseSize(s.substr(i + 1, 2), 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Adds the pairs of a query or form body to `params` as strings. "a=1&b" gives a as "1" and b as
// "", empty pairs are skipped, and a repeated key keeps its last value.
void addForm(json& params, std::string_view form) {
  size_t start = 0;
  while (start <= form.size()) {
    size_t end = form.find('&', start);
    if (end == std::string_view::npos) end = form.size();
    std::string_view pair = form.substr(start, end - start);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      std::string key = percentDecode(pair.substr(0, eq));
      std::string value = eq == std::string_view::npos ? "" : percentDecode(pair.substr(eq + 1));
      params[key] = value;
    }
    // When the last pair has been read, end equals the size, so start moves one past it and the
    // loop ends.
    start = end + 1;
  }
}

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    default:
      return "Status";
  }
}

// Sends the whole of `data`, since send may take only part of it at a time. False means the
// connection can't be written to any more.
bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE could
    // end the whole test process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Decodes a chunked body held whole in `raw`; false while incomplete.
bool decodeChunked(std::string_view raw, std::string& body, size_t& consumed) {
  body.clear();
  size_t pos = 0;
  for (;;) {
    size_t eol = raw.find("\r\n", pos);
    if (eol == std::string_view::npos) return false;
    // For "5\r\nhello\r\n0\r\n\r\n" the first size is 5 with data from 3 to 8, the next size line
    // starts at 10, and the zero chunk leads to consumed = 15.
    size_t size = parseSize(raw.substr(pos, eol - pos), 16);
    pos = eol + 2;
    if (size == 0) {
      size_t end = raw.find("\r\n", pos);
      if (end == std::string_view::npos) return false;
      consumed = end + 2;
      return true;
    }
    // The 2 covers the line break after the chunk's data, which must have arrived too before the
    // chunk is taken.
    if (raw.size() < pos + size + 2) return false;
    body.append(raw.substr(pos, size));
    pos += size + 2;
  }
}

}  // namespace

std::string RecordedRequest::header(std::string_view name) const {
  std::string wanted = lower(name);
  for (const auto& [k, v] : headers)
    if (lower(k) == wanted) return v;
  return {};
}

FakeTelegram::FakeTelegram(std::string address) : address_(std::move(address)) {
  if (::pipe(wake_pipe_) != 0) throw std::runtime_error("pipe failed");
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  if (::inet_pton(AF_INET, address_.c_str(), &addr.sin_addr) != 1 ||
      (ntohl(addr.sin_addr.s_addr) >> 24) != 127)
    throw std::runtime_error("not a loopback address: " + address_);
  // Port 0 lets the kernel choose a free port; getsockname below finds out which one it was.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0)
    throw std::runtime_error("bind/listen failed");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, because the loop uses the listening socket and the pipe at once.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

FakeTelegram::~FakeTelegram() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    // Shutting the sockets down makes a blocked recv return, so each connection thread can leave
    // its loop. The descriptors are closed by those threads themselves.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  stop_cv_.notify_all();
  char b = 1;
  (void)!::write(wake_pipe_[1], &b, 1);
  // Once the acceptor is gone no thread can be added to connections_, so the list taken below is
  // complete.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    threads.swap(connections_);
  }
  // Joined without holding the mutex, because each connection thread locks it on its way out and
  // would otherwise deadlock with this one.
  for (auto& t : threads) t.join();
  ::close(listen_fd_);
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
}

std::string FakeTelegram::baseUrl() const {
  return "http://" + address_ + ":" + std::to_string(port_);
}

void FakeTelegram::setBotUsername(std::string username) {
  std::lock_guard<std::mutex> lock(mutex_);
  username_ = std::move(username);
}

void FakeTelegram::reply(const std::string& method, FakeReply r) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces an earlier lasting answer for the same key; answers queued by replyOnce are still
  // used up first.
  lasting_[method] = std::move(r);
}

void FakeTelegram::replyOnce(const std::string& method, FakeReply r) {
  std::lock_guard<std::mutex> lock(mutex_);
  once_[method].push_back(std::move(r));
}

FakeReply FakeTelegram::apiError(int code, const std::string& description) {
  FakeReply r;
  r.status = code;
  // The code goes into both the HTTP status and the JSON body, so a client sees the same refusal
  // whichever it reads.
  r.body = json{{"ok", false}, {"error_code", code}, {"description", description}}.dump();
  return r;
}

FakeReply FakeTelegram::apiOk(const json& result) {
  FakeReply r;
  r.body = json{{"ok", true}, {"result", result}}.dump();
  return r;
}

std::vector<RecordedRequest> FakeTelegram::requests() const {
  // Returns a copy made under the lock, so the test can go through it while further requests
  // arrive.
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> FakeTelegram::requests(std::string_view bot_method) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_)
    if (r.bot_method == bot_method) out.push_back(r);
  return out;
}

bool FakeTelegram::waitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Counts what is recorded now, so requests removed by clear() don't count. The condition is
  // tested before waiting, and enough earlier requests return true at once.
  return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void FakeTelegram::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the record is emptied; scripted replies and the message id counter carry on.
  requests_.clear();
}

void FakeTelegram::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    // The wake pipe is looked at before the listening socket, so a stop wins over a connection
    // that is waiting.
    if (n < 0 || (fds[1].revents & POLLIN)) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked under the same lock that the destructor sets it with: a connection is either
    // registered in time to be shut down there, or closed here.
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_fds_.push_back(fd);
    connections_.emplace_back([this, fd] { serveConnection(fd); });
  }
}

// Picks the answer in the order queued, lasting, built-in. The caller must hold the mutex, as this
// changes the queues and the message id counter.
FakeReply FakeTelegram::answerFor(const RecordedRequest& request) {
  const std::string key = request.bot_method.empty() ? request.path : request.bot_method;
  auto queued = once_.find(key);
  if (queued != once_.end() && !queued->second.empty()) {
    FakeReply r = std::move(queued->second.front());
    queued->second.pop_front();
    return r;
  }
  auto lasting = lasting_.find(key);
  if (lasting != lasting_.end()) return lasting->second;

  if (request.bot_method == "getMe") {
    return apiOk({{"id", 7000000001LL},
                  {"is_bot", true},
                  {"first_name", "Zentrik"},
                  {"username", username_}});
  }
  if (request.bot_method == "sendMessage") {
    json message = {{"message_id", next_message_id_++}, {"date", 0}};
    // The id is echoed with the type it was sent in: a JSON number stays a number, a form value is
    // a string. Testing with contains first is required, since operator[] on a const object must
    // not be given a missing key.
    if (request.params.contains("chat_id")) message["chat"] = {{"id", request.params["chat_id"]}};
    if (request.params.contains("text")) message["text"] = request.params["text"];
    return apiOk(message);
  }
  if (!request.bot_method.empty()) return apiOk(true);
  FakeReply not_found;
  not_found.status = 404;
  not_found.content_type = "text/plain";
  not_found.body = "404 page not found\n";
  return not_found;
}

void FakeTelegram::serveConnection(int fd) {
  std::string buffer;
  char chunk[16384];
  bool keep_open = true;
  while (keep_open) {
    // Read one request: head, then the body by Content-Length or chunked coding.
    size_t head_end;
    RecordedRequest request;
    size_t content_length = 0;
    bool chunked = false;
    bool complete = false;
    size_t consumed = 0;
    for (;;) {
      head_end = buffer.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        std::string_view head(buffer.data(), head_end);
        size_t line_end = head.find("\r\n");
        std::string_view start_line = head.substr(0, line_end);
        size_t sp1 = start_line.find(' ');
        size_t sp2 = start_line.find(' ', sp1 + 1);
        request.method = std::string(start_line.substr(0, sp1));
        request.target = std::string(start_line.substr(sp1 + 1, sp2 - sp1 - 1));
        if (start_line.substr(sp2 + 1) == "HTTP/1.0") keep_open = false;
        // The head is parsed again each time more bytes arrive for an unfinished body, so headers
        // from the previous pass must go or they would pile up.
        request.headers.clear();
        size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
        while (pos < head.size()) {
          size_t eol = head.find("\r\n", pos);
          if (eol == std::string_view::npos) eol = head.size();
          std::string_view line = head.substr(pos, eol - pos);
          size_t colon = line.find(':');
          if (colon != std::string_view::npos)
            request.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
          pos = eol + 2;
        }
        std::string length = request.header("Content-Length");
        content_length = parseSize(length, 10);
        chunked = lower(request.header("Transfer-Encoding")).find("chunked") != std::string::npos;
        if (lower(request.header("Connection")) == "close") keep_open = false;
        std::string_view rest(buffer.data() + head_end + 4, buffer.size() - head_end - 4);
        // Chunked coding takes precedence over Content-Length when both are present.
        if (chunked) {
          size_t used = 0;
          if (decodeChunked(rest, request.body, used)) {
            consumed = head_end + 4 + used;
            complete = true;
          }
        } else if (rest.size() >= content_length) {
          request.body = std::string(rest.substr(0, content_length));
          consumed = head_end + 4 + content_length;
          complete = true;
        }
        if (complete) break;
      }
      if (buffer.size() > kMaxRequestBytes) break;
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      buffer.append(chunk, static_cast<size_t>(n));
    }
    if (!complete) break;
    // Bytes past this request stay in the buffer and start the next one, which keeps pipelined
    // requests intact.
    buffer.erase(0, consumed);

    size_t q = request.target.find('?');
    request.path = request.target.substr(0, q);
    if (q != std::string::npos) addForm(request.params, request.target.substr(q + 1));
    // In "/bot123/getMe" the search from index 4 finds the slash at 7, giving the token "123" and
    // the method "getMe". Other paths leave both empty and are matched by full path.
    if (request.path.rfind("/bot", 0) == 0) {
      size_t slash = request.path.find('/', 4);
      if (slash != std::string::npos) {
        request.token = request.path.substr(4, slash - 4);
        request.bot_method = request.path.substr(slash + 1);
      }
    }
    std::string type = lower(request.header("Content-Type"));
    if (type.find("application/json") != std::string::npos) {
      // With exceptions turned off, a malformed body yields a discarded value, which is no object
      // and adds no parameters. Body keys overwrite query keys of the same name.
      json parsed = json::parse(request.body, nullptr, false);
      if (parsed.is_object()) {
        for (auto& [k, v] : parsed.items()) request.params[k] = v;
      }
    } else if (type.find("application/x-www-form-urlencoded") != std::string::npos) {
      addForm(request.params, request.body);
    }

    FakeReply answer;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      answer = answerFor(request);
      // Recorded before the answer is sent, so a client that has its answer can rely on finding
      // the request in requests().
      requests_.push_back(request);
    }
    arrived_.notify_all();
    if (answer.delay.count() > 0) {
      std::unique_lock<std::mutex> lock(mutex_);
      // Waiting on the condition variable releases the mutex for other connections and lets the
      // destructor cut the delay short; the connection then ends unanswered.
      if (stop_cv_.wait_for(lock, answer.delay, [&] { return stopping_; })) break;
    }

    std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) +
                      "\r\nContent-Type: " + answer.content_type +
                      "\r\nContent-Length: " + std::to_string(answer.body.size()) + "\r\n";
    for (const auto& [k, v] : answer.headers) out += k + ": " + v + "\r\n";
    out += keep_open ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    // A HEAD answer still announces the body's length but carries no body.
    if (request.method != "HEAD") out += answer.body;
    if (!writeAll(fd, out)) break;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Removing and closing happen under one lock, so the destructor can't shut down a descriptor
  // number that has been reused.
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  ::close(fd);
}

int unusedLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // As in the constructor, the kernel picks the port and getsockname reports it; listen is not
  // called, and closing releases the port.
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

}  // namespace zentrik::testing
