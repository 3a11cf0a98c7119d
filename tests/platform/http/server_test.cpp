#include "platform/http/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/multipart.h"
#include "platform/http/static_files.h"
#include "platform/log.h"
#include "support/log_capture.h"

namespace zentrik::platform::http {
namespace {

namespace fs = std::filesystem;

struct RawResponse {
  int status = 0;
  std::string head;  // status line and fields, without the blank line
  std::string body;
  std::string raw;  // every byte of this answer

  // Looks the name up case-sensitively; the CRLF in the needle ties it to the start of a field
  // line. For the last field the second find returns npos, and npos minus start is still large
  // enough for substr to take the rest. A missing field and an empty one both give an empty
  // string.
  std::string header(std::string_view name) const {
    std::string needle = "\r\n" + std::string(name) + ": ";
    std::size_t at = head.find(needle);
    if (at == std::string::npos) return "";
    std::size_t start = at + needle.size();
    return head.substr(start, head.find("\r\n", start) - start);
  }
};

// A deliberately plain blocking client, so the tests see exactly what went over the wire.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : RawClient(::socket(AF_INET, SOCK_STREAM, 0), port) {}
  // Connects a socket made beforehand (when descriptors are about to run short).
  RawClient(int fd, std::uint16_t port) : fd_(fd) {
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error("connect failed");
  }
  ~RawClient() { ::close(fd_); }

  // One call may take just part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
  // closed connection into an error code in place of a SIGPIPE that would kill the test process.
  // Errors end the loop quietly, as the server may answer and close before it has read the whole
  // request.
  void send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void shutdownWrite() { ::shutdown(fd_, SHUT_WR); }

  // One answer; `head_only` for answers to HEAD. A chunked body is given de-chunked, one
  // without a length up to the close. Nothing when the peer closed or went quiet before the
  // answer was whole.
  std::optional<RawResponse> read(bool head_only = false) {
    std::size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return std::nullopt;
    RawResponse r;
    r.head = buf_.substr(0, end);
    r.status = std::stoi(r.head.substr(9, 3));
    std::size_t at = end + 4;
    std::string cl = r.header("Content-Length");
    if (head_only || r.status == 304) {
    } else if (r.header("Transfer-Encoding") == "chunked") {
      for (;;) {
        std::size_t line_end;
        while ((line_end = buf_.find("\r\n", at)) == std::string::npos)
          if (!fill()) return std::nullopt;
        const std::size_t size = std::stoul(buf_.substr(at, line_end - at), nullptr, 16);
        at = line_end + 2;
        while (buf_.size() < at + size + 2)
          if (!fill()) return std::nullopt;
        r.body.append(buf_, at, size);
        at += size + 2;
        if (size == 0) break;
      }
    } else if (!cl.empty()) {
      const std::size_t length = std::stoul(cl);
      while (buf_.size() < at + length)
        if (!fill()) return std::nullopt;
      r.body = buf_.substr(at, length);
      at += length;
    } else if (r.header("Connection") == "close" && r.status >= 200 && r.status != 204) {
      while (fill()) {
      }
      if (!eof_) return std::nullopt;
      r.body = buf_.substr(at);
      at = buf_.size();
    }
    r.raw = buf_.substr(0, at);
    buf_.erase(0, at);
    return r;
  }

  // Every byte received and not yet taken by read().
  const std::string& unread() const { return buf_; }

  // True when the server closed the connection (after any bytes still unread).
  bool closedByPeer() {
    // Reads until nothing more comes. An orderly close makes recv return 0 and sets eof_; a
    // timeout or a connection reset returns -1 and leaves it false, so neither counts as closed.
    while (fill()) {
    }
    return eof_;
  }

 private:
  bool fill() {
    char tmp[65536];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n == 0) eof_ = true;
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  std::string buf_;
  bool eof_ = false;
};

// `n` bytes that differ from one position to the next, so that a piece lost or sent twice shows.
std::string pattern(std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return out;
}

// Writes pattern(size) in records of 100 bytes, offering the sink a piece after each; stops
// when the sink says the answer is no longer wanted.
bool writePattern(BodySink& sink, std::size_t size) {
  const std::string whole = pattern(size);
  for (std::size_t at = 0; at < size; at += 100) {
    sink.text().append(whole, at, 100);
    if (!sink.flush()) return false;
  }
  return true;
}

// A streamed answer of pattern(size) bytes.
Response streamedPattern(std::size_t size) {
  Response r = textResponse(200, "text/plain", "");
  r.stream = [size](BodySink& sink) -> std::optional<Response> {
    writePattern(sink, size);
    return std::nullopt;
  };
  return r;
}

std::size_t sizeVar(const Request& req) { return std::stoul(std::string(req.pathVar("size"))); }

// The Date value changes from run to run; replacing it lets whole answers be compared as strings.
std::string withoutDate(const std::string& raw) {
  static const std::regex kDate("\r\nDate: [^\r]*\r\n");
  return std::regex_replace(raw, kDate, "\r\nDate: X\r\n");
}

// extra must hold complete field lines with their CRLFs, because the CRLF added after it makes the
// blank line that ends the head.
std::string get(std::string_view target, std::string_view extra = "") {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: t\r\n" + std::string(extra) + "\r\n";
}

// Content-Length is computed here and extra follows it, so a test can add a second, conflicting
// field.
std::string post(std::string_view target, std::string_view body, std::string_view extra = "") {
  return "POST " + std::string(target) +
         " HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         std::string(extra) + "\r\n" + std::string(body);
}

class ServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::random_device rd;
    files_ = new fs::path(fs::temp_directory_path() / ("zentrik-srv-" + std::to_string(rd())));
    fs::create_directories(*files_ / "img");
    std::string big(200 * 1024, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
    std::ofstream(*files_ / "img" / "big.png", std::ios::binary) << big;

    router_ = new Router();
    Router& r = *router_;
    r.handle("/hello", {"GET"}, [](Request&) {
       return textResponse(200, "text/plain", "hi");
     }).runInline();
    r.handle("/slow", {"GET"}, [](Request&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return textResponse(200, "text/plain", "slow");
    });
    r.handle("/fast", {"GET"}, [](Request&) { return textResponse(200, "text/plain", "fast"); });
    r.handle("/echo", {"POST"}, [](Request& req) {
      std::string out = std::to_string(req.body().size());
      if (req.body().size() < 100) out += ":" + req.body();
      return textResponse(200, "text/plain", out);
    });
    r.handle("/upload", {"POST"}, [](Request& req) {
       return textResponse(200, "text/plain", "ok:" + std::to_string(req.body().size()));
     }).bodyLimit({16, corsJsonError(400, "File too large (max 5MB)")});
    r.handle("/form", {"POST"}, [](Request& req) {
      Result<MultipartForm> form = parseMultipartForm(req.header("Content-Type"), req.body());
      if (!form) return textResponse(400, "text/plain", form.error().message);
      const FormFile* f = form->file("image");
      std::string out = "title=" + std::string(form->value("title").value_or("-"));
      if (f)
        out +=
            ";file=" + f->filename + ":" + std::to_string(f->data.size()) + ":" + f->content_type;
      return textResponse(200, "text/plain", out);
    });
    r.handle("/boom", {"GET"}, [](Request&) -> Response { throw std::runtime_error("kaput"); });
    r.handle("/head", {"GET", "HEAD"},
             [](Request&) { return textResponse(200, "text/plain", "0123456789"); });
    r.handle("/api/tasks/{id}", {"GET"}, [](Request& req) {
      return textResponse(200, "text/plain", std::string(req.pathVar("id")));
    });
    Response preflight = emptyResponse(200);
    preflight.headers.set("Access-Control-Allow-Origin", "*");
    preflight.headers.set("X-Odd", "a\nb");        // no field of its own
    preflight.headers.set("Content-Length", "7");  // the server's to set
    r.route("/api/pre").get([](Request&) { return emptyResponse(204); }).preflight(preflight);
    r.handle("/stream/{size}", {"GET", "HEAD"},
             [](Request& req) { return streamedPattern(sizeVar(req)); });
    r.handle("/whole/{size}", {"GET", "HEAD"},
             [](Request& req) { return textResponse(200, "text/plain", pattern(sizeVar(req))); });
    // Writes `size` bytes and then fails, with an answer of its own or by throwing.
    r.handle("/stream-fail/{how}/{size}", {"GET"}, [](Request& req) {
      Response res = textResponse(200, "text/plain", "");
      res.stream = [size = sizeVar(req), throws = req.pathVar("how") == "throw"](
                       BodySink& sink) -> std::optional<Response> {
        if (!writePattern(sink, size)) return std::nullopt;
        if (throws) throw std::runtime_error("kaput in the body");
        return corsJsonError(500, "The body failed");
      };
      return res;
    });
    r.handle("/uploads/{path:.*}", {"GET"},
             [](Request& req) { return serveFileUnder(req, *files_, req.pathVar("path")); });
    // Answered from the network thread's event loop a moment later, as a database answer would
    // be; "now" inside the call, "elsewhere" from another thread, "back" by the ordinary handler.
    r.route("/later/{how}")
        .get([](Request& req) {
          return textResponse(200, "text/plain", "worker:" + std::string(req.pathVar("how")));
        })
        .deferred("GET", [](Request& req, DeferredReply reply) {
          std::string how(req.pathVar("how"));
          if (how == "now") return reply(textResponse(200, "text/plain", "now"));
          if (how == "boom") throw std::runtime_error("kaput later");
          if (how == "elsewhere") {
            std::thread([reply] {
              std::this_thread::sleep_for(std::chrono::milliseconds(20));
              reply(textResponse(200, "text/plain", "elsewhere"));
            }).detach();
            return;
          }
          boost::asio::post(reply.context(), [reply, how] {
            if (how == "back") return reply.fallBack();
            reply(textResponse(200, "text/plain", "later:" + how));
          });
        });

    server_ = new Server(*router_, ServerOptions{.io_threads = 2, .worker_threads = 4});
    Result<std::uint16_t> port = server_->start("127.0.0.1", 0);
    ASSERT_TRUE(port) << port.error().message;
    port_ = *port;
  }

  static void TearDownTestSuite() {
    // The server goes before the router it was built on, and the files go after the server, whose
    // uploads route reads them.
    delete server_;
    delete router_;
    fs::remove_all(*files_);
    delete files_;
  }

  static inline Router* router_ = nullptr;
  static inline Server* server_ = nullptr;
  static inline fs::path* files_ = nullptr;
  static inline std::uint16_t port_ = 0;
};

TEST_F(ServerTest, KeepAliveServesManyRequestsOnOneConnection) {
  RawClient c(port_);
  for (int i = 0; i < 3; ++i) {
    c.send(get("/api/tasks/" + std::to_string(i)));
    auto r = c.read();
    ASSERT_TRUE(r) << i;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, std::to_string(i));
    EXPECT_EQ(r->header("Connection"), "");
  }

  RawClient old(port_);
  // HTTP/1.0 closes by default, so the client asks to keep the connection and the answer confirms
  // it. The request below without that field ends the connection. No Host is needed here, unlike
  // in 1.1.
  old.send("GET /hello HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  auto kept = old.read();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->header("Connection"), "keep-alive");
  old.send("GET /hello HTTP/1.0\r\n\r\n");
  auto last = old.read();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->header("Connection"), "close");
  EXPECT_TRUE(old.closedByPeer());

  RawClient closing(port_);
  closing.send(get("/hello", "Connection: close\r\n") + get("/hello"));
  auto r = closing.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->header("Connection"), "close");
  EXPECT_FALSE(closing.read());  // the request after "close" is not answered
}

TEST_F(ServerTest, PipelinedRequestsAreAnsweredInOrder) {
  RawClient c(port_);
  // The slow one runs on a worker while the inline one behind it could answer at once.
  c.send(get("/slow") + get("/hello") + post("/echo", "abc") + get("/fast") +
         "HEAD /head HTTP/1.1\r\nHost: t\r\n\r\n" + get("/api/tasks/9"));
  std::vector<std::string> bodies;
  for (int i = 0; i < 6; ++i) {
    // Answer 4 is the one to HEAD. It announces 10 bytes that don't follow, and without the flag
    // the client would take them from the answer after it.
    auto r = c.read(/*head_only=*/i == 4);
    ASSERT_TRUE(r) << i;
    bodies.push_back(r->body);
    if (i == 4) EXPECT_EQ(r->header("Content-Length"), "10");
  }
  EXPECT_EQ(bodies, (std::vector<std::string>{"slow", "hi", "3:abc", "fast", "", "9"}));
}

TEST_F(ServerTest, DeferredAnswersKeepTheirPlaceAmongPipelinedOnes) {
  testing::LogCapture log;
  RawClient c(port_);
  c.send(get("/later/a") + get("/later/back") + get("/fast") + get("/later/now") +
         get("/later/elsewhere") + get("/hello") + get("/later/b") + get("/later/boom") +
         get("/later/c"));
  std::vector<std::string> bodies;
  for (int i = 0; i < 9; ++i) {
    auto r = c.read();
    ASSERT_TRUE(r) << i;
    EXPECT_EQ(r->status, i == 7 ? 500 : 200) << i;
    bodies.push_back(r->body);
  }
  EXPECT_EQ(bodies, (std::vector<std::string>{
                        "later:a", "worker:back", "fast", "now", "elsewhere", "hi", "later:b",
                        "{\"error\":\"Internal server error\"}\n", "later:c"}));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Error handling GET /later/boom: kaput later"});
}

// What a client sends while a worker runs its handler waits in the socket; the worker that
// answers may take it up itself. Whatever it is, the answers must be those the I/O thread gives.
TEST_F(ServerTest, RequestsSentDuringAHandlerAreAnsweredAsEver) {
  struct Case {
    std::string name, next, rest;  // sent while /slow runs, then once its answer is read
    std::vector<int> statuses;     // of the answers after /slow's
    std::string last_body;
    bool closes;
  };
  const Case cases[] = {
      {"a worker route", get("/api/tasks/4"), "", {200}, "4", false},
      {"an inline route", get("/hello"), "", {200}, "hi", false},
      {"a body in full", post("/echo", "abc"), "", {200}, "3:abc", false},
      {"two whole requests", get("/fast") + get("/api/tasks/5"), "", {200, 200}, "5", false},
      {"the head alone",
       "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\n\r\n",
       "ok",
       {200},
       "2:ok",
       false},
      {"half a head", "GET /api/tasks/6 HTTP/1.1\r\nHo", "st: t\r\n\r\n", {200}, "6", false},
      {"waiting for 100",
       "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\n"
       "Expect: 100-continue\r\n\r\n",
       "",
       {100},
       "",
       false},
      {"two Hosts", get("/hello", "Host: u\r\n"), "", {400}, "400 Bad Request", true},
      {"garbage", "GARBAGE\r\n\r\n", "", {400}, "400 Bad Request", true},
      {"unknown path", get("/nowhere"), "", {404}, "404 page not found\n", false},
  };
  for (const Case& cs : cases) {
    RawClient c(port_);
    c.send(get("/slow"));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    c.send(cs.next);
    auto slow = c.read();
    ASSERT_TRUE(slow) << cs.name;
    EXPECT_EQ(slow->body, "slow") << cs.name;
    c.send(cs.rest);
    std::optional<RawResponse> r;
    for (int status : cs.statuses) {
      r = c.read();
      ASSERT_TRUE(r) << cs.name;
      EXPECT_EQ(r->status, status) << cs.name;
    }
    EXPECT_EQ(r->body, cs.last_body) << cs.name;
    EXPECT_EQ(r->header("Connection") == "close", cs.closes) << cs.name;
    if (cs.closes) EXPECT_TRUE(c.closedByPeer()) << cs.name;
  }
}

TEST_F(ServerTest, RouterAnswersAreExactOnTheWire) {
  struct Case {
    std::string request, expected;
  };
  const Case cases[] = {
      {get("/nope"),
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "X-Content-Type-Options: nosniff\r\nDate: X\r\nContent-Length: 19\r\n\r\n"
       "404 page not found\n"},
      {post("/hello", ""),
       "HTTP/1.1 405 Method Not Allowed\r\nDate: X\r\nContent-Length: 0\r\n\r\n"},
      {get("/api//tasks/./5?a=1"),
       "HTTP/1.1 301 Moved Permanently\r\nLocation: /api/tasks/5?a=1\r\nDate: X\r\n"
       "Content-Length: 0\r\n\r\n"},
      // A route's fixed preflight, its head's start serialized once.
      {"OPTIONS /api/pre HTTP/1.1\r\nHost: t\r\n\r\n",
       "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nX-Odd: a b\r\nDate: X\r\n"
       "Content-Length: 0\r\n\r\n"},
      {"OPTIONS /api/pre HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nX-Odd: a b\r\nDate: X\r\n"
       "Content-Length: 0\r\nConnection: keep-alive\r\n\r\n"},
      {"OPTIONS /api/pre HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nX-Odd: a b\r\nDate: X\r\n"
       "Content-Length: 0\r\nConnection: close\r\n\r\n"},
  };
  RawClient c(port_);
  for (const Case& cs : cases) {
    c.send(cs.request);
    auto r = c.read();
    ASSERT_TRUE(r) << cs.request;
    EXPECT_EQ(withoutDate(r->raw), cs.expected);
  }
}

TEST_F(ServerTest, OversizedHeadGets431AndTheConnectionCloses) {
  RawClient ok(port_);
  // 60 KiB in one field is accepted and 70 KiB below is refused, so the limit on the head lies
  // between them.
  ok.send(get("/hello", "X-Big: " + std::string(60 * 1024, 'a') + "\r\n"));
  auto fine = ok.read();
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->status, 200);

  RawClient c(port_);
  c.send(get("/hello", "X-Big: " + std::string(70 * 1024, 'a') + "\r\n"));
  auto r = c.read();
  ASSERT_TRUE(r);
  const std::string body = "{\"error\":\"Request header fields too large\"}\n";
  EXPECT_EQ(withoutDate(r->raw),
            "HTTP/1.1 431 Request Header Fields Too Large\r\n"
            "Access-Control-Allow-Origin: *\r\n"
            "Access-Control-Allow-Methods: GET, POST, PUT, DELETE, OPTIONS\r\n"
            "Access-Control-Allow-Headers: Content-Type, Authorization\r\n"
            "Content-Type: application/json\r\nDate: X\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  EXPECT_TRUE(c.closedByPeer());
}

TEST_F(ServerTest, BodyLimitsServerWideAndPerRoute) {
  const std::string too_large = "{\"error\":\"Request body too large\"}\n";
  const std::string route_answer = "{\"error\":\"File too large (max 5MB)\"}\n";
  // 16777216 bytes. The chunk size 1000001 in the table is hexadecimal for 16777217, one byte
  // over, and the refusal must come from the announced size, since no chunk data follows.
  constexpr std::size_t kMax = 16 * 1024 * 1024;
  struct Case {
    std::string name, request;
    int status;
    std::string body;
    // After a refusal the rest of the body may still be on its way and could be mistaken for a new
    // request, so the connection closes; bodies within the limit leave it open.
    bool closes;
  };
  // In the "route limit, chunks" row, a is hexadecimal for 10. Neither chunk breaks the limit of
  // 16, but their sum of 20 does, so the count has to run across chunks.
  const Case cases[] = {
      {"announced length over 16 MiB",
       "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(kMax + 1) + "\r\n\r\n",
       413, too_large, true},
      {"exactly 16 MiB", post("/echo", std::string(kMax, 'x')), 200, std::to_string(kMax), false},
      {"announced chunk over the limit",
       "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n1000001\r\n", 413,
       too_large, true},
      {"route limit, length", post("/upload", std::string(17, 'x')), 400, route_answer, true},
      {"route limit, chunks",
       "POST /upload HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
       "a\r\n0123456789\r\na\r\n0123456789\r\n0\r\n\r\n",
       400, route_answer, true},
      {"route limit, within", post("/upload", std::string(16, 'x')), 200, "ok:16", false},
      {"chunked within",
       "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
       "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
       200, "5:abcde", false},
  };
  for (const Case& cs : cases) {
    RawClient c(port_);
    c.send(cs.request);
    auto r = c.read();
    ASSERT_TRUE(r) << cs.name;
    EXPECT_EQ(r->status, cs.status) << cs.name;
    EXPECT_EQ(r->body, cs.body) << cs.name;
    if (cs.closes) {
      EXPECT_EQ(r->header("Connection"), "close") << cs.name;
      EXPECT_TRUE(c.closedByPeer()) << cs.name;
    } else {
      c.send(get("/hello"));
      EXPECT_TRUE(c.read()) << cs.name << ": connection should stay usable";
    }
  }
}

TEST_F(ServerTest, ExpectContinueGetsInterimAnswerOnlyWhenTheBodyIsWelcome) {
  RawClient c(port_);
  c.send("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  auto interim = c.read();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->raw, "HTTP/1.1 100 Continue\r\n\r\n");
  c.send("hello");
  auto r = c.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "5:hello");

  RawClient big(port_);
  // The announced 100 bytes exceed the route's 16, so the first answer must be the final refusal,
  // with no 100 Continue before it and no body sent.
  big.send(
      "POST /upload HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\nExpect: 100-continue\r\n\r\n");
  auto refused = big.read();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
}

TEST_F(ServerTest, MultipartUploadOverTheWire) {
  std::string file(5000, '\0');
  // The 5000 bytes run through the 256 byte values again and again, so NUL, CR and LF occur in the
  // content, and the reported size shows whether something was lost.
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i % 256);
  std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nNew bike\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"image\"; filename=\"b.png\"\r\n"
      "Content-Type: image/png\r\n\r\n" +
      file + "\r\n--XyZ--\r\n";
  RawClient c(port_);
  c.send(post("/form", body, "Content-Type: multipart/form-data; boundary=XyZ\r\n"));
  auto r = c.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "title=New bike;file=b.png:5000:image/png");
}

TEST_F(ServerTest, MalformedRequestsGet400AndTheConnectionCloses) {
  struct Case {
    std::string name, request;
    int status;
  };
  // get() and post() already add Host, and post() a Content-Length, so an extra field makes the
  // conflict: a second Host, a length of 4 against 3, or chunked coding beside a length.
  const Case cases[] = {
      {"garbage", "GARBAGE\r\n\r\n", 400},
      {"bad escape in path", get("/a%zz"), 400},
      {"relative target", get("relative"), 400},
      {"no Host on 1.1", "GET /hello HTTP/1.1\r\n\r\n", 400},
      {"two Hosts", get("/hello", "Host: u\r\n"), 400},
      {"bad Content-Length", get("/hello", "Content-Length: abc\r\n"), 400},
      {"field without colon", get("/hello", "Bad Header\r\n"), 400},
      {"length and chunked together", post("/echo", "0\r\n\r\n", "Transfer-Encoding: chunked\r\n"),
       400},
      {"length twice, differing", post("/echo", "abc", "Content-Length: 4\r\n"), 400},
      {"bad chunk", "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       400},
      {"other version", "GET /hello HTTP/2.0\r\nHost: t\r\n\r\n", 400},
  };
  for (const Case& cs : cases) {
    RawClient c(port_);
    c.send(cs.request);
    auto r = c.read();
    ASSERT_TRUE(r) << cs.name;
    EXPECT_EQ(r->status, cs.status) << cs.name;
    EXPECT_EQ(r->header("Connection"), "close") << cs.name;
    EXPECT_TRUE(c.closedByPeer()) << cs.name;
  }

  // A request cut short by the client's half-close is still answered.
  RawClient cut(port_);
  cut.send("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\nabc");
  // 3 of the 10 announced bytes have been sent. Closing the sending side alone still lets the
  // client receive the 400.
  cut.shutdownWrite();
  auto r = cut.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
}

TEST_F(ServerTest, ThrowingHandlerGets500AndTheServerKeepsServing) {
  // The sink is called from a server thread while this thread owns the vector, so access to it is
  // locked.
  std::mutex mu;
  std::vector<std::string> lines;
  setLogSink([&](std::string_view line) {
    std::lock_guard<std::mutex> lock(mu);
    lines.emplace_back(line);
  });
  RawClient c(port_);
  c.send(get("/boom"));
  auto r = c.read();
  c.send(get("/hello"));
  auto after = c.read();
  // Removed before the assertions, as a failed ASSERT would return and leave the sink referring to
  // dead locals.
  setLogSink(nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, "{\"error\":\"Internal server error\"}\n");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, "hi");
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("kaput"), std::string::npos);

  RawClient fresh(port_);
  fresh.send(get("/hello"));
  auto again = fresh.read();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
}

TEST_F(ServerTest, FilesStreamWholeAndInRanges) {
  std::ifstream in(*files_ / "img" / "big.png", std::ios::binary);
  std::string expected((std::istreambuf_iterator<char>(in)), {});
  RawClient c(port_);
  c.send(get("/uploads/img/big.png"));
  auto r = c.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->header("Content-Type"), "image/png");
  EXPECT_EQ(r->body.size(), expected.size());
  // Compared inside EXPECT_TRUE so a mismatch doesn't print 200 KiB of binary; the size check
  // above gives the readable hint.
  EXPECT_TRUE(r->body == expected);

  // Both ends of a byte range are inclusive: 70000 to 70009 is 10 bytes.
  c.send(get("/uploads/img/big.png", "Range: bytes=70000-70009\r\n"));
  auto part = c.read();
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, expected.substr(70000, 10));

  // A time far in the future makes the file count as unchanged, so the answer has no body.
  c.send(get("/uploads/img/big.png", "If-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT\r\n"));
  auto not_modified = c.read();
  ASSERT_TRUE(not_modified);
  EXPECT_EQ(not_modified->status, 304);
  EXPECT_EQ(not_modified->header("Content-Length"), "");

  c.send(get("/uploads/img/"));
  auto dir = c.read();
  ASSERT_TRUE(dir);
  EXPECT_EQ(dir->status, 404);
}

TEST_F(ServerTest, StreamedBodiesKeepTheirLengthWhileSmallAndGoOutInPiecesWhenLarge) {
  constexpr std::size_t kLarge = 3 << 20;
  const std::string large = std::to_string(kLarge);
  struct Case {
    std::string name, request;
    bool head;
    std::string framing;  // "length", "chunked" or "close" (up to the connection's end)
    std::size_t size;
    bool closes;
  };
  const Case cases[] = {
      {"empty", get("/stream/0"), false, "length", 0, false},
      {"small", get("/stream/1000"), false, "length", 1000, false},
      {"below the threshold", get("/stream/200000"), false, "length", 200000, false},
      {"small, HEAD", "HEAD /stream/1000 HTTP/1.1\r\nHost: t\r\n\r\n", true, "length", 1000, false},
      {"small, HTTP/1.0", "GET /stream/1000 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false,
       "length", 1000, false},
      {"large", get("/stream/" + large), false, "chunked", kLarge, false},
      {"large, HEAD", "HEAD /stream/" + large + " HTTP/1.1\r\nHost: t\r\n\r\n", true, "chunked",
       kLarge, false},
      {"large, closing", get("/stream/" + large, "Connection: close\r\n"), false, "chunked", kLarge,
       true},
      {"large, HTTP/1.0", "GET /stream/" + large + " HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       false, "close", kLarge, true},
  };
  for (const Case& cs : cases) {
    RawClient c(port_);
    // The next request waits in the buffer behind the streamed answer.
    c.send(cs.request + get("/hello"));
    auto r = c.read(cs.head);
    ASSERT_TRUE(r) << cs.name;
    EXPECT_EQ(r->status, 200) << cs.name;
    EXPECT_TRUE(r->body == (cs.head ? "" : pattern(cs.size))) << cs.name;
    if (cs.framing == "length") {
      // Byte for byte the answer of the same body given whole.
      std::string whole_request = cs.request;
      whole_request.replace(whole_request.find("/stream/"), 8, "/whole/");
      RawClient w(port_);
      w.send(whole_request);
      auto whole = w.read(cs.head);
      ASSERT_TRUE(whole) << cs.name;
      EXPECT_TRUE(withoutDate(r->raw) == withoutDate(whole->raw)) << cs.name;
      EXPECT_EQ(r->header("Content-Length"), std::to_string(cs.size)) << cs.name;
    } else {
      EXPECT_EQ(r->header("Content-Length"), "") << cs.name;
      EXPECT_EQ(r->header("Transfer-Encoding"), cs.framing == "chunked" ? "chunked" : "")
          << cs.name;
    }
    EXPECT_EQ(r->header("Connection") == "close", cs.closes) << cs.name;
    if (cs.closes) {
      EXPECT_TRUE(c.closedByPeer()) << cs.name;
    } else {
      auto next = c.read();
      ASSERT_TRUE(next) << cs.name << ": the connection goes on after the answer";
      EXPECT_EQ(next->body, "hi") << cs.name;
    }
  }
}

TEST_F(ServerTest, AFailingProducerIsAnsweredUntilTheHeadIsOutAndCutOffAfter) {
  struct Case {
    std::string target;
    int status;  // 0: cut off after the head
    std::string body;
    std::vector<std::string> logged;
  };
  const Case cases[] = {
      {"/stream-fail/answer/1000", 500, "{\"error\":\"The body failed\"}\n", {}},
      {"/stream-fail/throw/1000",
       500,
       "{\"error\":\"Internal server error\"}\n",
       {"Error handling GET /stream-fail/throw/1000: kaput in the body"}},
      {"/stream-fail/answer/1000000",
       0,
       "",
       {"Error sending GET /stream-fail/answer/1000000: the body failed after the head was sent; "
        "connection closed"}},
      {"/stream-fail/throw/1000000",
       0,
       "",
       {"Error handling GET /stream-fail/throw/1000000: kaput in the body",
        "Error sending GET /stream-fail/throw/1000000: the body failed after the head was sent; "
        "connection closed"}},
  };
  for (const Case& cs : cases) {
    testing::LogCapture log;
    RawClient c(port_);
    c.send(get(cs.target) + get("/hello"));
    auto r = c.read();
    if (cs.status != 0) {
      ASSERT_TRUE(r) << cs.target;
      EXPECT_EQ(r->status, cs.status) << cs.target;
      EXPECT_EQ(r->body, cs.body) << cs.target;
      EXPECT_EQ(r->header("Access-Control-Allow-Origin"), "*") << cs.target;
      EXPECT_EQ(r->header("Content-Length"), std::to_string(cs.body.size())) << cs.target;
      auto next = c.read();
      ASSERT_TRUE(next) << cs.target;
      EXPECT_EQ(next->body, "hi") << cs.target;
    } else {
      EXPECT_FALSE(r) << cs.target << ": the answer must not look whole";
      EXPECT_TRUE(c.closedByPeer()) << cs.target;
      const std::string& got = c.unread();
      EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << cs.target;
      EXPECT_NE(got.find("\r\nTransfer-Encoding: chunked\r\n"), std::string::npos) << cs.target;
      EXPECT_EQ(got.find("\r\n0\r\n\r\n"), std::string::npos) << cs.target;
    }
    EXPECT_EQ(log.lines(), cs.logged) << cs.target;
  }
}

TEST(ServerLifecycleTest, BindFailuresAndBadRoutesAreErrors) {
  Router router;
  router.handle("/x", {"GET"}, [](Request&) { return emptyResponse(200); });
  Server first(router, ServerOptions{.io_threads = 1, .worker_threads = 1});
  Result<std::uint16_t> port = first.start("127.0.0.1", 0);
  ASSERT_TRUE(port) << port.error().message;

  Server second(router, ServerOptions{.io_threads = 1, .worker_threads = 1});
  // The first server still listens on this port, so binding it again must fail, and the message
  // must name the step.
  Result<std::uint16_t> clash = second.start("127.0.0.1", *port);
  ASSERT_FALSE(clash);
  EXPECT_NE(clash.error().message.find("bind"), std::string::npos) << clash.error().message;
  // serve() takes the port as text; 70000 is above the highest port, 65535.
  EXPECT_FALSE(second.serve("not-a-port"));
  EXPECT_FALSE(second.serve("70000"));
  EXPECT_FALSE(second.start("not-an-ip", 0));

  Router bad;
  // The unclosed brace is recorded in the router, and start() turns it into an error instead of
  // serving.
  bad.handle("/x/{id", {"GET"}, [](Request&) { return emptyResponse(200); });
  Server refused(bad);
  EXPECT_FALSE(refused.start("127.0.0.1", 0));
}

TEST(ServerLifecycleTest, StopClosesIdleConnectionsAndServeReturns) {
  Router router;
  router.handle("/x", {"GET"}, [](Request&) { return textResponse(200, "text/plain", "x"); });
  Server server(router, ServerOptions{.io_threads = 1, .worker_threads = 1});
  // Written by the serving thread and read here after join(), so no lock is needed.
  Status served;
  std::thread serving([&] { served = server.serve("0"); });
  // port() is 0 until the server listens. The sleeps add up to about ten seconds at most, 2000
  // rounds of 5 ms.
  for (int i = 0; i < 2000 && server.port() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_NE(server.port(), 0);
  RawClient c(server.port());
  c.send(get("/x"));
  ASSERT_TRUE(c.read());
  server.stop();
  serving.join();
  EXPECT_TRUE(served);
  EXPECT_TRUE(c.closedByPeer());
  server.stop();  // idempotent
}

TEST(ServerScreeningTest, RefusalsAreAnsweredWhileEveryWorkerIsBusy) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  Router router;
  Router& guarded = router.group("/");
  guarded.useNonBlocking([](Request& req, const Handler& next) {
    if (req.header("Authorization").empty()) return textResponse(401, "text/plain", "refused");
    return next(req);
  });
  guarded.handle("/block", {"GET"}, [released](Request&) {
    released.wait();
    return textResponse(200, "text/plain", "done");
  });
  Server server(router, ServerOptions{.io_threads = 1, .worker_threads = 1});
  Result<std::uint16_t> port = server.start("127.0.0.1", 0);
  ASSERT_TRUE(port);

  RawClient holder(*port);
  holder.send(get("/block", "Authorization: x\r\n"));  // takes the only worker
  RawClient refused(*port);
  refused.send(get("/block"));
  auto r = refused.read();
  release.set_value();
  ASSERT_TRUE(r) << "the refusal must not wait for a worker";
  EXPECT_EQ(r->status, 401);
  auto held = holder.read();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->body, "done");
}

// A streamed body without end: it is written until the sink says it is no longer wanted.
struct EndlessBody {
  Handler handler() {
    return [this](Request&) {
      Response r = textResponse(200, "text/plain", "");
      r.stream = [this](BodySink& sink) -> std::optional<Response> {
        const std::string record(1000, 'e');
        do {
          sink.text() += record;
          bytes += record.size();
        } while (sink.flush());
        stopped = true;
        return std::nullopt;
      };
      return r;
    };
  }

  // Whether the producer stopped within a generous wait.
  bool stops() const {
    for (int i = 0; i < 2000 && !stopped; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return stopped;
  }

  std::atomic<std::size_t> bytes{0};
  std::atomic<bool> stopped{false};
};

// A server with short time bounds, so the tests see them run out.
struct BoundedServer {
  static constexpr auto kBound = std::chrono::milliseconds(300);

  BoundedServer() {
    router.handle("/x", {"GET"}, [](Request&) { return textResponse(200, "text/plain", "x"); })
        .runInline();
    router.handle("/sleep", {"GET"}, [](Request&) {
      std::this_thread::sleep_for(4 * kBound);
      return textResponse(200, "text/plain", "slept");
    });
    router.handle("/echo", {"POST"}, [](Request& req) {
      return textResponse(200, "text/plain", std::to_string(req.body().size()));
    });
    // More than the socket buffers on both sides hold: its sending stalls on a client that
    // does not read.
    router.handle("/big", {"GET"}, [](Request&) {
      return textResponse(200, "text/plain", std::string(32 << 20, 'b'));
    });
    router.handle("/endless", {"GET"}, endless.handler());
    server.emplace(router, ServerOptions{.io_threads = 1,
                                         .worker_threads = 2,
                                         .head_timeout = kBound,
                                         .idle_timeout = kBound,
                                         .progress_timeout = kBound});
    Result<std::uint16_t> started = server->start("127.0.0.1", 0);
    if (!started) throw std::runtime_error(started.error().message);
    port = *started;
  }

  EndlessBody endless;
  Router router;
  std::optional<Server> server;
  std::uint16_t port = 0;
};

TEST(ServerTimeBoundsTest, SlowOrSilentPeersAreClosedAfterTheirBound) {
  BoundedServer srv;
  struct Case {
    std::string name;
    std::function<void(RawClient&)> act;
  };
  std::vector<Case> cases = {
      {"silent new connection", [](RawClient&) {}},
      {"half-sent head", [](RawClient& c) { c.send("GET /x HTTP/1.1\r\nHo"); }},
      {"head trickled a byte at a time",
       [](RawClient& c) {
         // Every byte comes well within the bound, but the head as a whole does not.
         std::string head = "GET /x HTTP/1.1\r\nHost: t\r\nX-Padding: " + std::string(40, 'p');
         for (char ch : head) {
           c.send(std::string(1, ch));
           std::this_thread::sleep_for(BoundedServer::kBound / 10);
         }
       }},
      {"idle keep-alive connection",
       [](RawClient& c) {
         c.send(get("/x"));
         ASSERT_TRUE(c.read());
       }},
      {"stalled body",
       [](RawClient& c) { c.send(post("/echo", std::string(100, 'b')).substr(0, 60)); }},
      // A worker answers these itself and hands the connection back with its bound set.
      {"idle after a worker's answer",
       [](RawClient& c) {
         c.send(post("/echo", "abc"));
         ASSERT_TRUE(c.read());
       }},
      {"a worker's answer never read",
       [](RawClient& c) {
         c.send(get("/big"));
         std::this_thread::sleep_for(3 * BoundedServer::kBound);
       }},
  };
  for (const Case& tc : cases) {
    auto began = std::chrono::steady_clock::now();
    RawClient c(srv.port);
    tc.act(c);
    EXPECT_TRUE(c.closedByPeer()) << tc.name;
    EXPECT_GE(std::chrono::steady_clock::now() - began, BoundedServer::kBound) << tc.name;
  }
}

TEST(ServerTimeBoundsTest, SteadyUploadsAndSlowHandlersKeepTheirConnection) {
  BoundedServer srv;
  RawClient c(srv.port);
  // Twenty pieces, each well within the bound, the whole taking several bounds.
  std::string body(2000, 'u');
  c.send("POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 2000\r\n\r\n");
  for (std::size_t at = 0; at < body.size(); at += 100) {
    std::this_thread::sleep_for(BoundedServer::kBound / 4);
    c.send(body.substr(at, 100));
  }
  auto uploaded = c.read();
  ASSERT_TRUE(uploaded);
  EXPECT_EQ(uploaded->body, "2000");

  c.send(get("/sleep"));
  auto slept = c.read();
  ASSERT_TRUE(slept) << "a handler's own running time is not bounded";
  EXPECT_EQ(slept->body, "slept");
}

TEST(ServerTimeBoundsTest, AStreamedAnswerNobodyReadsIsCutOffAndItsProducerStops) {
  struct Case {
    std::string name;
    bool goes_away;  // else the client stays but reads nothing
  };
  for (const Case& tc : {Case{"client stops reading", false}, Case{"client goes away", true}}) {
    BoundedServer srv;
    {
      RawClient c(srv.port);
      c.send(get("/endless"));
      if (tc.goes_away) {
        ASSERT_TRUE(c.read(/*head_only=*/true)) << tc.name;
      } else {
        EXPECT_TRUE(srv.endless.stops()) << tc.name;
        EXPECT_TRUE(c.closedByPeer()) << tc.name;
      }
    }
    EXPECT_TRUE(srv.endless.stops()) << tc.name;
    // Held back by the socket: no more than its buffers and the queued pieces were made.
    EXPECT_LT(srv.endless.bytes.load(), std::size_t{16} << 20) << tc.name;
    RawClient next(srv.port);
    next.send(get("/x"));
    EXPECT_TRUE(next.read()) << tc.name << ": the server goes on serving";
  }
}

TEST(ServerLifecycleTest, StopEndsAStreamWaitingForItsReader) {
  EndlessBody endless;
  Router router;
  router.handle("/endless", {"GET"}, endless.handler());
  // The default bounds: only the stop can end the stream within the test.
  Server server(router, ServerOptions{.io_threads = 1, .worker_threads = 1});
  Result<std::uint16_t> port = server.start("127.0.0.1", 0);
  ASSERT_TRUE(port);
  RawClient c(*port);
  c.send(get("/endless"));
  ASSERT_TRUE(c.read(/*head_only=*/true));
  server.stop();
  EXPECT_TRUE(endless.stopped);
  EXPECT_TRUE(c.closedByPeer());
}

// A reader holds a streamed answer's worker while it reads; past a quarter of the workers a large
// body is made whole instead, and streams again once a stream ended.
TEST(ServerStreamLimitTest, PastAQuarterOfTheWorkersLargeBodiesAreMadeWhole) {
  EndlessBody endless;
  Router router;
  router.handle("/endless", {"GET"}, endless.handler());
  router.handle("/stream/{size}", {"GET"},
                [](Request& req) { return streamedPattern(sizeVar(req)); });
  Server server(router, ServerOptions{.io_threads = 1, .worker_threads = 4});
  Result<std::uint16_t> port = server.start("127.0.0.1", 0);
  ASSERT_TRUE(port);
  const std::string large = std::to_string(1 << 20);
  {
    RawClient holder(*port);
    holder.send(get("/endless"));
    ASSERT_TRUE(holder.read(/*head_only=*/true));  // streaming, and then not read any further

    RawClient c(*port);
    c.send(get("/stream/" + large));
    auto whole = c.read();
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->header("Content-Length"), large);
    EXPECT_EQ(whole->header("Transfer-Encoding"), "");
    EXPECT_EQ(whole->body, pattern(1 << 20));
  }
  ASSERT_TRUE(endless.stops());
  // The holder's stream is gone once its connection is; the slot comes back.
  bool streams_again = false;
  for (int i = 0; i < 200 && !streams_again; ++i) {
    RawClient c(*port);
    c.send(get("/stream/" + large));
    auto r = c.read(/*head_only=*/true);
    ASSERT_TRUE(r);
    streams_again = r->header("Transfer-Encoding") == "chunked";
    if (!streams_again) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(streams_again);
}

std::string descriptorErrorText() {
  return boost::system::error_code(EMFILE, boost::system::system_category()).message();
}

// Takes the `n` lowest free descriptor numbers and lowers the soft limit right above them, so
// the process can open exactly `n` more; the old limit comes back with the object.
class DescriptorSqueeze {
 public:
  explicit DescriptorSqueeze(int n) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    std::vector<int> taken;
    for (int i = 0; i < n; ++i) taken.push_back(::open("/dev/null", O_RDONLY));
    int highest = *std::max_element(taken.begin(), taken.end());
    for (int fd : taken) ::close(fd);
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(highest + 1);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~DescriptorSqueeze() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

TEST(ServerDescriptorLimitTest, LongestIdleConnectionsMakeRoomForNewClients) {
  Router router;
  router.handle("/x", {"GET"}, [](Request&) { return textResponse(200, "text/plain", "x"); })
      .runInline();
  Server server(router, ServerOptions{.io_threads = 1, .worker_threads = 1});
  Result<std::uint16_t> port = server.start("127.0.0.1", 0);
  ASSERT_TRUE(port);

  // The clients' own sockets exist before the squeeze: only the server's ends count against it.
  constexpr int kKept = 10;
  std::vector<int> sockets;
  for (int i = 0; i <= kKept; ++i) sockets.push_back(::socket(AF_INET, SOCK_STREAM, 0));
  std::vector<std::unique_ptr<RawClient>> kept;
  std::optional<RawResponse> newcomer;
  // The accept error is logged while no descriptor is left, and the sanitizers' first check of
  // a dynamic type needs one (a pipe): meet those types once beforehand.
  (void)fmt::format("{} {}", descriptorErrorText(), 1);
  {
    DescriptorSqueeze squeeze(kKept);
    for (int i = 0; i < kKept; ++i) {
      kept.push_back(std::make_unique<RawClient>(sockets[i], *port));
      kept.back()->send(get("/x"));
      ASSERT_TRUE(kept.back()->read()) << i;
    }
    RawClient late(sockets[kKept], *port);
    late.send(get("/x"));
    newcomer = late.read();
  }
  ASSERT_TRUE(newcomer) << "a new client is served at the descriptor limit";
  EXPECT_EQ(newcomer->status, 200);
  EXPECT_TRUE(kept.front()->closedByPeer()) << "the longest-idle connection made room";
  kept.back()->send(get("/x"));
  EXPECT_TRUE(kept.back()->read()) << "the most recently used connection is kept";
}

TEST(OpenFileLimitTest, SoftLimitReachesTheHardLimit) {
  ASSERT_TRUE(raiseOpenFileLimit());
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  // Without a finite hard limit there is no value to compare with, so the check is skipped.
  if (lim.rlim_max != RLIM_INFINITY) EXPECT_EQ(lim.rlim_cur, lim.rlim_max);
}

}  // namespace
}  // namespace zentrik::platform::http
