#include "platform/http/server.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/http/deferred.h"
#include "platform/http/http_date.h"
#include "platform/log.h"
#include "platform/worker_pool.h"

namespace zentrik::platform::http {
namespace {

using namespace std::string_view_literals;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;
using Executor = asio::io_context::executor_type;
using Socket = asio::basic_stream_socket<tcp, Executor>;
using Clock = std::chrono::steady_clock;
using Timer = asio::basic_waitable_timer<Clock, asio::wait_traits<Clock>, Executor>;

constexpr std::size_t kReadChunk = 8 * 1024;
constexpr std::size_t kFileChunk = 64 * 1024;
// A read buffer grown by a large head is given back once the connection is idle again.
constexpr std::size_t kKeptReadCapacity = 32 * 1024;
// After an answer that closes the connection, input is drained until the peer closes, for at
// most this long: closing with unread input sends a reset, which can destroy the answer before
// the peer has read it.
constexpr auto kLingerTime = std::chrono::seconds(2);
// How many answers written at once may nest (see write).
constexpr int kMaxNestedWrites = 16;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// When accepting runs out of descriptors, each I/O thread closes this many of its longest-idle
// kept-alive connections.
constexpr std::size_t kReclaimPerThread = 8;
// A streamed body is held whole up to this size, so that an answer that stays small goes out as
// any other, with its Content-Length; past it the head goes out and the body follows in pieces.
constexpr std::size_t kStreamThreshold = 256 * 1024;
// The pieces of a streamed body after the first, and how many of them may wait for the socket
// while the producer goes on: a client that reads slowly holds no more than these.
constexpr std::size_t kStreamPiece = 64 * 1024;
// At most one worker in this many sends a streamed answer at a time (see Core::max_streams).
constexpr int kStreamingWorkersShare = 4;
constexpr std::size_t kQueuedPieces = 2;

// Formats the date again when the second has changed, separately in each thread. The view points
// into the thread's own string, so it has to be copied before the next call on that thread.
std::string_view httpDateNow() {
  thread_local std::time_t last = 0;
  thread_local std::string cached;
  std::time_t now = std::time(nullptr);
  if (now != last) {
    last = now;
    cached = formatHttpDate(now);
  }
  return cached;
}

// The largest 64-bit value has 20 digits, so the buffer always suffices and the error code needs
// no check.
void appendNumber(std::string& out, std::uint64_t n) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, end);
}

Response badRequestResponse() {
  Response r = textResponse(400, "text/plain; charset=utf-8", "400 Bad Request");
  r.close_connection = true;
  return r;
}

// Fills a Request straight from the wire: one header buffer reused across requests, and the
// body limit is chosen by the connection once the head is known.
class RequestParser final : public bhttp::basic_parser<true> {
 public:
  // With eager off, put() stops after the head, which gives Connection the chance to set the limit
  // before a body byte is taken. The parser keeps a reference to the Request and appends to it, so
  // that object must be reset before a new parser is built.
  RequestParser(Request& req, std::uint32_t header_limit) : req_(req) {
    this->header_limit(header_limit);
    // Our own limit applies (see append); Beast's "none" compares as exceeded in 1.74.
    this->body_limit(std::numeric_limits<std::uint64_t>::max());
    this->eager(false);
  }

  std::string target;
  // Wide open until onHeader() replaces it with the limit of the matched route or of the server.
  std::uint64_t limit = UINT64_MAX;
  // Tells parseFailed() that the refusal came from our own limit; a body_limit error without this
  // flag is answered 400.
  bool body_too_large = false;

 private:
  void on_request_impl(bhttp::verb, std::string_view method, std::string_view tgt, int version,
                       ErrorCode&) override {
    req_.setMethod(method);
    target.assign(tgt);
    req_.setVersion(version);
  }
  void on_response_impl(int, std::string_view, int, ErrorCode&) override {}
  void on_field_impl(bhttp::field, std::string_view name, std::string_view value,
                     ErrorCode&) override {
    req_.headers().add(name, value);
  }
  void on_header_impl(ErrorCode&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, ErrorCode&) override {
    // Reserve an announced length in one step, but not one above the limit, so a header alone
    // cannot cause a larger allocation.
    if (length && *length <= limit) req_.body().reserve(static_cast<std::size_t>(*length));
  }
  std::size_t on_body_impl(std::string_view body, ErrorCode& ec) override {
    return append(body, ec);
  }
  void on_chunk_header_impl(std::uint64_t size, std::string_view, ErrorCode& ec) override {
    // Refuse an announced chunk at once instead of after reading up to the limit.
    if (size > limit - req_.body().size()) {
      body_too_large = true;
      ec = bhttp::error::body_limit;
    }
  }
  std::size_t on_chunk_body_impl(std::uint64_t, std::string_view body, ErrorCode& ec) override {
    return append(body, ec);
  }
  void on_finish_impl(ErrorCode&) override {}

  // The stored body never exceeds the limit, so the subtraction cannot wrap. With a limit of 100
  // and 60 bytes stored, a piece of 40 is taken and one of 41 is refused whole.
  std::size_t append(std::string_view piece, ErrorCode& ec) {
    if (piece.size() > limit - req_.body().size()) {
      body_too_large = true;
      ec = bhttp::error::body_limit;
      return 0;
    }
    req_.body().append(piece);
    return piece.size();
  }

  Request& req_;
};

struct StreamRegistry;

// One streamed body on its way from the worker that makes it to the I/O thread that sends it.
// The worker queues pieces and waits while kQueuedPieces wait; the I/O thread takes them in
// order and, finding none, says it waits to be told of the next.
struct StreamChannel {
  explicit StreamChannel(StreamRegistry& registry);
  ~StreamChannel();
  StreamChannel(const StreamChannel&) = delete;
  StreamChannel& operator=(const StreamChannel&) = delete;

  // The answer is no longer wanted: the worker stops waiting and its producer stops.
  void cancel() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      cancelled = true;
    }
    room.notify_all();
  }

  StreamRegistry& registry;
  std::mutex mutex;
  std::condition_variable room;
  std::deque<std::string> pieces;
  bool finished = false;    // every piece is queued
  bool failed = false;      // the producer failed after the head was committed
  bool cancelled = false;   // the connection ended or the server stops
  bool io_waiting = false;  // the I/O thread found nothing queued and waits to be woken
};

// The streams being made, so that stopping the server wakes the workers waiting to hand over a
// piece, whose connections are gone with the I/O threads.
struct StreamRegistry {
  void add(StreamChannel* channel) {
    std::lock_guard<std::mutex> lock(mutex);
    open.push_back(channel);
    if (stopping) channel->cancel();
  }
  void remove(StreamChannel* channel) {
    std::lock_guard<std::mutex> lock(mutex);
    open.erase(std::find(open.begin(), open.end(), channel));
  }
  // Takes one of `max` places of a producer sending its body in pieces; false when all are taken.
  bool takeProducerPlace(std::size_t max) {
    std::size_t n = producing.load(std::memory_order_relaxed);
    do {
      if (n >= max) return false;
    } while (!producing.compare_exchange_weak(n, n + 1, std::memory_order_relaxed));
    return true;
  }
  void giveProducerPlace() { producing.fetch_sub(1, std::memory_order_relaxed); }
  void cancelAll() {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
    for (StreamChannel* channel : open) channel->cancel();
  }

  std::mutex mutex;
  std::vector<StreamChannel*> open;
  bool stopping = false;
  std::atomic<std::size_t> producing{0};
};

StreamChannel::StreamChannel(StreamRegistry& r) : registry(r) { registry.add(this); }
StreamChannel::~StreamChannel() { registry.remove(this); }

struct Core {
  Core(const Router& r, const ServerOptions& o, WorkerPool& p)
      : router(r),
        options(o),
        pool(p),
        max_streams(std::max(1, o.worker_threads / kStreamingWorkersShare)) {}

  const Router& router;
  const ServerOptions& options;
  WorkerPool& pool;
  StreamRegistry streams;
  // A streamed answer keeps its worker (and what its producer holds, a database connection for
  // one) for as long as its client keeps reading; past this many at once, a body is made whole
  // instead, as a small one is, so slow readers cannot take every worker.
  const std::size_t max_streams;
};

class Connection;

// The open connections of one I/O thread, touched only from that thread: swept for time bounds
// that ran out, and asked for its longest-idle ones when descriptors run out.
struct ConnectionList {
  Connection* first = nullptr;
};

class Connection : public std::enable_shared_from_this<Connection>, public DeferredReply::Target {
 public:
  Connection(Socket socket, Core& core, ConnectionList& list)
      : socket_(std::move(socket)), executor_(socket_.get_executor()), core_(core), list_(list) {}
  ~Connection() {
    if (stream_) stream_->cancel();
    unlink();
  }

  // What the connection waits for decides which time bound applies.
  enum class Phase { kHead, kIdle, kBody, kHandler, kWrite, kLinger };

  Phase phase() const { return phase_; }
  // While a worker runs the handler and answers, the connection is the worker's: the I/O
  // thread's sweeps leave it alone (they would read its time bounds as the worker sets them).
  // A count, not a flag: the worker gives it up only after arming the next read, whose
  // request may already be on another worker by then.
  bool heldByWorker() const { return held_by_workers_.load(std::memory_order_acquire) > 0; }
  Clock::time_point deadline() const { return deadline_; }
  Clock::time_point idleSince() const { return idle_since_; }
  Connection* next() const { return next_; }
  void expire() { closeNow(); }

  void start() {
    next_ = list_.first;
    if (next_) next_->prev_ = this;
    list_.first = this;
    linked_ = true;
    enter(Phase::kHead, core_.options.head_timeout);
    ErrorCode ec;
    socket_.set_option(tcp::no_delay(true), ec);
    // Writes are tried at once (see write) and must not wait for room in the send buffer.
    socket_.non_blocking(true, ec);
    auto ep = socket_.remote_endpoint(ec);
    if (!ec) {
      std::string addr = ep.address().to_string();
      remote_ = ep.address().is_v6() ? "[" + addr + "]" : addr;
      remote_.push_back(':');
      remote_.append(std::to_string(ep.port()));
    }
    readMore();
  }

 private:
  // Space from prepare() becomes readable data only through commit() in onRead(). Bytes the parser
  // has not consumed stay in front of it.
  void readMore() {
    socket_.async_read_some(
        buffer_.prepare(kReadChunk),
        [self = shared_from_this()](ErrorCode ec, std::size_t n) { self->onRead(ec, n); });
  }

  void enter(Phase phase, std::chrono::milliseconds bound) {
    phase_ = phase;
    deadline_ = Clock::now() + bound;
  }
  void enterUnbounded(Phase phase) {
    phase_ = phase;
    deadline_ = Clock::time_point::max();
  }

  void unlink() {
    if (!linked_) return;
    linked_ = false;
    if (prev_) prev_->next_ = next_;
    if (next_) next_->prev_ = prev_;
    if (list_.first == this) list_.first = next_;
    prev_ = next_ = nullptr;
  }

  void onRead(ErrorCode ec, std::size_t n) {
    if (ec) {
      // A peer that half-closes in the middle of a request still gets told it was incomplete.
      if (ec == asio::error::eof && parser_ && parser_->got_some())
        return respondAndClose(badRequestResponse());
      return closeNow();
    }
    buffer_.commit(n);
    if (phase_ == Phase::kIdle) {
      enter(Phase::kHead, core_.options.head_timeout);
    } else if (phase_ == Phase::kBody) {
      enter(Phase::kBody, core_.options.progress_timeout);
    }
    parse();
  }

  void parse() {
    for (;;) {
      if (!parser_) {
        req_.reset();
        req_.setRemoteAddress(remote_);
        parser_.emplace(req_, core_.options.max_header_bytes);
        header_handled_ = false;
        // The first head is bounded from the moment of connecting (see start).
        if (!first_request_) {
          if (buffer_.size() > 0) {
            enter(Phase::kHead, core_.options.head_timeout);
          } else {
            enter(Phase::kIdle, core_.options.idle_timeout);
            idle_since_ = Clock::now();
          }
        }
        first_request_ = false;
      }
      if (buffer_.size() == 0) return readMore();
      ErrorCode ec;
      std::size_t used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec == bhttp::error::need_more) return readMore();
      if (ec) return parseFailed(ec);
      bool progressed = used > 0;
      if (parser_->is_header_done() && !header_handled_) {
        header_handled_ = true;
        progressed = true;
        enter(Phase::kBody, core_.options.progress_timeout);
        if (!onHeader()) return;
        parser_->eager(true);
      }
      if (parser_->is_done()) return onRequest();
      if (!progressed) return readMore();
    }
  }

  // Each of these answers closes the connection, because after a failed parse the start of the
  // next request is unknown.
  void parseFailed(ErrorCode ec) {
    if (ec == bhttp::error::header_limit)
      return respondAndClose(corsJsonError(431, "Request header fields too large"));
    if (ec == bhttp::error::body_limit && parser_->body_too_large) return respondTooLarge();
    respondAndClose(badRequestResponse());
  }

  // Called only after onHeader() has set match_, so a route with its own limit can supply its own
  // answer; the copy leaves the route's stored response untouched.
  void respondTooLarge() {
    if (match_.kind == RouteMatch::Kind::kFound && match_.route->limit())
      return respondAndClose(match_.route->limit()->response);
    respondAndClose(corsJsonError(413, "Request body too large"));
  }

  // Returns false when the request was answered here or parsing resumes after an interim reply.
  bool onHeader() {
    if (!req_.setTarget(parser_->target)) {
      respondAndClose(badRequestResponse());
      return false;
    }
    // HTTP/1.1 requires exactly one Host; more than one is never valid.
    std::size_t hosts = req_.headers().count("Host");
    // Versions are written as 10 and 11. An HTTP/1.0 request may omit Host, but two Host fields
    // are refused there too.
    if (hosts > 1 || (req_.version() >= 11 && hosts == 0)) {
      respondAndClose(badRequestResponse());
      return false;
    }
    head_request_ = req_.method() == "HEAD";
    // Match before the body is read: the route decides how much body is accepted, and onRequest()
    // later dispatches with this same match.
    match_ = core_.router.match(req_);
    std::uint64_t limit = core_.options.max_body_bytes;
    if (match_.kind == RouteMatch::Kind::kFound && match_.route->limit())
      limit = match_.route->limit()->bytes;
    parser_->limit = limit;
    // A declared length is refused before any of the body is read. Chunked bodies declare none and
    // are checked chunk by chunk in the parser.
    if (auto length = parser_->content_length(); length && *length > limit) {
      respondTooLarge();
      return false;
    }
    // The client is holding back its body until it hears from us. A request that is already
    // complete, such as one with length zero, needs no interim reply.
    if (!parser_->is_done() && req_.version() >= 11 &&
        equalsIgnoreCase(req_.header("Expect"), "100-continue")) {
      asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                        [self = shared_from_this()](ErrorCode ec, std::size_t) {
                          if (ec) return self->closeNow();
                          // parse() returned before its own switch to eager, so it is made here.
                          // header_handled_ is already set, which keeps onHeader() from running
                          // twice.
                          self->parser_->eager(true);
                          self->parse();
                        });
      return false;
    }
    return true;
  }

  void onRequest() {
    enterUnbounded(Phase::kHandler);
    keep_alive_ = parser_->keep_alive();
    if (match_.preflight) {
      if (const Route::FixedAnswer* fixed = match_.route->fixedPreflight())
        return writePreflight(*fixed);
    }
    if (match_.runs_inline) {
      resp_ = core_.router.dispatch(match_, req_);
      return write();
    }
    if (std::optional<Response> refused = core_.router.screen(match_, req_)) {
      resp_ = std::move(*refused);
      return write();
    }
    if (const DeferredHandler* deferred = core_.router.deferredFor(match_, req_)) {
      deferred_pending_ = true;
      try {
        (*deferred)(req_, DeferredReply(shared_from_this()));
      } catch (...) {
        answer(handlerFailed(req_));
      }
      return;
    }
    runOnWorker();
  }

  void runOnWorker() {
    held_by_workers_.fetch_add(1, std::memory_order_relaxed);
    core_.pool.post([self = shared_from_this()] {
      self->resp_ = self->core_.router.dispatch(self->match_, self->req_);
      self->finishOnWorker();
    });
  }

  // The ends of a deferred answer (see DeferredReply); whichever comes first counts.
  void answer(Response response) override {
    if (!executor_.running_in_this_thread()) {
      return asio::post(executor_, [self = shared_from_this(), r = std::move(response)]() mutable {
        self->answer(std::move(r));
      });
    }
    if (!std::exchange(deferred_pending_, false)) return;
    resp_ = std::move(response);
    write();
  }
  void fallBack() override {
    if (!executor_.running_in_this_thread())
      return asio::post(executor_, [self = shared_from_this()] { self->fallBack(); });
    if (std::exchange(deferred_pending_, false)) runOnWorker();
  }
  asio::io_context& context() override { return executor_.context(); }

  void respondAndClose(Response r) {
    resp_ = std::move(r);
    closing_ = true;
    write();
  }

  void serializeHead(bool close) {
    head_.clear();
    finishHead(close, appendHeadStart(head_, resp_));
  }

  // The fields the server adds after the answer's own, and the blank line.
  void finishHead(bool close, bool has_date) {
    if (!has_date) head_.append("Date: "sv).append(httpDateNow()).append("\r\n"sv);
    if (statusAllowsBody(resp_.status)) {
      head_.append("Content-Length: "sv);
      appendNumber(head_, resp_.contentLength());
      head_.append("\r\n"sv);
    }
    if (close)
      head_.append("Connection: close\r\n"sv);
    else if (req_.version() == 10)
      head_.append("Connection: keep-alive\r\n"sv);
    head_.append("\r\n"sv);
  }

  // Completion condition of every answer write: each piece that went out restarts the bound on
  // making progress, so a slow but steady reader keeps its connection.
  auto progressing() {
    return [this](ErrorCode ec, std::size_t) -> std::size_t {
      if (ec) return 0;
      enter(Phase::kWrite, core_.options.progress_timeout);
      return kFileChunk;
    };
  }

  // A route's fixed preflight: its head's start was serialized once, and nothing is copied but
  // its body (none, as a rule).
  void writePreflight(const Route::FixedAnswer& fixed) {
    resp_.status = fixed.answer.status;
    resp_.body = fixed.answer.body;
    resp_.close_connection = fixed.answer.close_connection;
    if (!keep_alive_ || resp_.close_connection) closing_ = true;
    head_.assign(fixed.head_start);
    finishHead(closing_, fixed.has_date);
    sendSerialized();
  }

  void write() {
    // Only a worker sends a body as it is made (see streamOnWorker); here it is made whole.
    if (resp_.stream) resp_ = materialize(std::move(resp_), req_);
    if (!keep_alive_ || resp_.close_connection) closing_ = true;
    serializeHead(closing_);
    if (sendsBody() && resp_.file) {
      file_pos_ = resp_.file->offset();
      file_left_ = resp_.file->length();
      asio::async_write(socket_, asio::buffer(head_), progressing(),
                        [self = shared_from_this()](ErrorCode ec, std::size_t) {
                          if (ec) return self->closeNow();
                          self->writeFileChunk();
                        });
      return;
    }
    sendSerialized();
  }

  void sendSerialized() {
    // Most answers fit the socket's send buffer: one send, and the connection goes on at once
    // instead of through a queued completion (and the extra poll of the reactor that costs).
    // Nested answers to pipelined requests are bounded, so that a long run of them cannot
    // grow the stack; past the bound the next goes through the queue.
    ErrorCode ec;
    const std::size_t sent = sendNow(ec);
    if (ec) return closeNow();
    if (sent < answerBytes()) return writeRest(sent);
    if (nested_writes_ >= kMaxNestedWrites) {
      return asio::post(executor_, [self = shared_from_this()] { self->onWritten({}); });
    }
    ++nested_writes_;
    onWritten({});
    --nested_writes_;
  }

  // Runs on the worker that made the answer, while no I/O thread touches the connection (see
  // heldByWorker): a kept-alive connection with nothing more in its buffer is answered and
  // waits for its next request from here, so the answer needs no hop to the I/O thread. Every
  // other case, and a send that fails or stops short, goes on on the I/O thread.
  void finishOnWorker() {
    if (resp_.stream) return streamOnWorker();
    const bool plain =
        keep_alive_ && !resp_.close_connection && !closing_ && !resp_.file && buffer_.size() == 0;
    if (!plain) return backToIo([](Connection& c) { c.write(); });
    serializeHead(false);
    ErrorCode ec;
    const std::size_t sent = sendNow(ec);
    if (ec) return backToIo([](Connection& c) { c.closeNow(); });
    if (sent < answerBytes()) return backToIo([sent](Connection& c) { c.writeRest(sent); });
    onWritten({});  // with an empty buffer: arms the read of the next request
    held_by_workers_.fetch_sub(1, std::memory_order_release);
  }

  // The sink of a streamed body, on the worker that runs its producer. Until it commits the head
  // the connection stays the worker's, as for any handler; from then on it is the I/O thread's
  // again, and the worker only hands pieces over through the channel.
  class StreamSink final : public BodySink {
   public:
    explicit StreamSink(Connection& c) : BodySink(kStreamThreshold), conn_(c) {}
    ~StreamSink() override { givePlace(); }
    StreamSink(const StreamSink&) = delete;
    StreamSink& operator=(const StreamSink&) = delete;

    bool committed() const { return channel_ != nullptr; }

    // The producer is done: the rest of the body goes out and then its end, or after a failure
    // the connection is cut.
    void finish(bool failed) {
      // Before the last piece is queued: once a client has the whole answer, the place is free.
      givePlace();
      if (stopped_) return;
      if (!failed && !text_.empty() && !handOver()) return;
      bool wake;
      {
        std::lock_guard<std::mutex> lock(channel_->mutex);
        (failed ? channel_->failed : channel_->finished) = true;
        wake = std::exchange(channel_->io_waiting, false);
      }
      if (wake) conn_.resumeStream();
    }

   private:
    bool pass() override { return committed() ? handOver() : commit(); }

    // The body outgrew the threshold: the head goes out with what is held as its first piece.
    // A HEAD request wants no more than the head.
    bool commit() {
      if (!conn_.core_.streams.takeProducerPlace(conn_.core_.max_streams)) {
        piece_ = std::numeric_limits<std::size_t>::max();
        return true;
      }
      has_place_ = true;
      const bool body = conn_.sendsBody();
      channel_ = std::make_shared<StreamChannel>(conn_.core_.streams);
      bool wanted;
      {
        std::lock_guard<std::mutex> lock(channel_->mutex);
        if (body) {
          channel_->pieces.push_back(std::move(text_));
        } else {
          channel_->finished = true;
        }
        wanted = body && !channel_->cancelled;
      }
      text_ = std::string();
      if (wanted) text_.reserve(kStreamPiece + kStreamPiece / 4);
      piece_ = kStreamPiece;
      conn_.backToIo([channel = channel_](Connection& c) { c.startStream(channel); });
      return wanted;
    }

    // Queues what is held once there is room; false when the answer is no longer wanted.
    bool handOver() {
      std::unique_lock<std::mutex> lock(channel_->mutex);
      channel_->room.wait(
          lock, [this] { return channel_->cancelled || channel_->pieces.size() < kQueuedPieces; });
      if (channel_->cancelled) return false;
      channel_->pieces.push_back(std::move(text_));
      const bool wake = std::exchange(channel_->io_waiting, false);
      lock.unlock();
      if (wake) conn_.resumeStream();
      text_ = std::string();
      text_.reserve(kStreamPiece + kStreamPiece / 4);
      return true;
    }

    void givePlace() {
      if (std::exchange(has_place_, false)) conn_.core_.streams.giveProducerPlace();
    }

    Connection& conn_;
    std::shared_ptr<StreamChannel> channel_;
    bool has_place_ = false;
  };

  // Runs on the worker that made an answer with a streamed body, the connection still held by
  // it. A body that stays below the threshold, and a failure before the head went out, are
  // answered as any other answer; a larger body is sent by the I/O thread as it is made.
  void streamOnWorker() {
    BodyProducer produce = std::move(resp_.stream);
    resp_.stream = nullptr;
    StreamSink sink(*this);
    std::optional<Response> failed = produceBody(produce, sink, req_);
    if (sink.committed()) return sink.finish(failed.has_value());
    if (failed) {
      resp_ = materialize(std::move(*failed), req_);
    } else {
      resp_.body = std::move(sink.text());
    }
    finishOnWorker();
  }

  // On the I/O thread, once the worker committed the head of a streamed answer: HTTP/1.1 gets
  // the body chunked, HTTP/1.0 up to the connection's close.
  void startStream(std::shared_ptr<StreamChannel> channel) {
    stream_ = std::move(channel);
    chunked_ = req_.version() >= 11;
    if (!keep_alive_ || resp_.close_connection || !chunked_) closing_ = true;
    head_.clear();
    if (!appendHeadStart(head_, resp_))
      head_.append("Date: "sv).append(httpDateNow()).append("\r\n"sv);
    if (chunked_ && statusAllowsBody(resp_.status))
      head_.append("Transfer-Encoding: chunked\r\n"sv);
    if (closing_) head_.append("Connection: close\r\n"sv);
    head_.append("\r\n"sv);
    writeStreamPiece();
  }

  // Called by the worker when it queued a piece (or the end) for an I/O thread that waits.
  void resumeStream() {
    asio::post(executor_, [self = shared_from_this()] { self->writeStreamPiece(); });
  }

  // Sends the next queued piece of a streamed body, with the head still unsent if any, and the
  // chunk framing; the end once the producer is done. While the producer has not made the next
  // piece the connection waits unbounded, as for a running handler.
  void writeStreamPiece() {
    if (!stream_) return;  // closed meanwhile
    bool have = false, last = false, failed = false;
    {
      std::lock_guard<std::mutex> lock(stream_->mutex);
      if (!stream_->pieces.empty()) {
        stream_piece_ = std::move(stream_->pieces.front());
        stream_->pieces.pop_front();
        have = true;
        last = stream_->finished && stream_->pieces.empty();
      } else if (stream_->finished) {
        last = true;
      } else if (stream_->failed) {
        failed = true;
      } else {
        stream_->io_waiting = true;
      }
    }
    if (have) stream_->room.notify_one();
    if (failed) {
      logf("Error sending {} {}: the body failed after the head was sent; connection closed",
           req_.method(), req_.path());
      return closeNow();
    }
    if (!have && !last) return enterUnbounded(Phase::kHandler);
    std::string_view suffix;
    if (chunked_ && sendsBody()) {
      if (have) {
        char size[20];
        auto [end, ec] = std::to_chars(size, size + sizeof size, stream_piece_.size(), 16);
        head_.append(size, end).append("\r\n"sv);
      }
      suffix = have ? (last ? "\r\n0\r\n\r\n"sv : "\r\n"sv) : (last ? "0\r\n\r\n"sv : ""sv);
    }
    std::array<asio::const_buffer, 3> bufs = {asio::buffer(head_), asio::buffer(stream_piece_),
                                              asio::buffer(suffix.data(), suffix.size())};
    enter(Phase::kWrite, core_.options.progress_timeout);
    asio::async_write(socket_, bufs, progressing(),
                      [self = shared_from_this(), last](ErrorCode ec, std::size_t) {
                        if (ec) return self->closeNow();
                        self->head_.clear();
                        std::string().swap(self->stream_piece_);
                        if (!last) return self->writeStreamPiece();
                        self->stream_.reset();
                        self->onWritten({});
                      });
  }

  template <typename Step>
  void backToIo(Step step) {
    asio::post(executor_, [self = shared_from_this(), step] {
      self->held_by_workers_.fetch_sub(1, std::memory_order_relaxed);
      step(*self);
    });
  }

  bool sendsBody() const { return statusAllowsBody(resp_.status) && !head_request_; }
  std::array<asio::const_buffer, 2> answerBuffers() const {
    return {asio::buffer(head_), sendsBody() ? asio::buffer(resp_.body) : asio::const_buffer()};
  }
  std::size_t answerBytes() const { return head_.size() + (sendsBody() ? resp_.body.size() : 0); }

  // One non-blocking send of the serialized answer; a full send buffer is no error.
  std::size_t sendNow(ErrorCode& ec) {
    const std::size_t sent = socket_.write_some(answerBuffers(), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) ec = {};
    return ec ? 0 : sent;
  }

  // The answer after its first `sent` bytes, as the socket takes it.
  void writeRest(std::size_t sent) {
    std::array<asio::const_buffer, 2> bufs = answerBuffers();
    if (sent < bufs[0].size()) {
      bufs[0] += sent;
    } else {
      bufs[1] += sent - bufs[0].size();
      bufs[0] = asio::const_buffer();
    }
    asio::async_write(
        socket_, bufs, progressing(),
        [self = shared_from_this()](ErrorCode ec, std::size_t) { self->onWritten(ec); });
  }

  void writeFileChunk() {
    if (file_left_ == 0) return onWritten({});
    if (file_buf_.empty()) file_buf_.resize(kFileChunk);
    std::size_t want = file_left_ < kFileChunk ? static_cast<std::size_t>(file_left_) : kFileChunk;
    ssize_t got = ::pread(resp_.file->fd(), file_buf_.data(), want, static_cast<off_t>(file_pos_));
    if (got <= 0) {
      // The file shrank under us; the promised length cannot be kept, so the peer must see
      // the connection end rather than a short body followed by the next answer.
      logf("Error reading file being served: {}", got < 0 ? std::strerror(errno) : "file shrank");
      return closeNow();
    }
    file_pos_ += static_cast<std::uint64_t>(got);
    file_left_ -= static_cast<std::uint64_t>(got);
    asio::async_write(socket_, asio::buffer(file_buf_.data(), static_cast<std::size_t>(got)),
                      progressing(), [self = shared_from_this()](ErrorCode ec, std::size_t) {
                        if (ec) return self->closeNow();
                        self->writeFileChunk();
                      });
  }

  // Clears what belonged to the finished request before parsing goes on; parse() builds a new
  // parser only if the old one is gone. Asio does not run a write's handler inside the call that
  // starts it, so a long pipeline does not deepen the stack.
  void onWritten(ErrorCode ec) {
    if (ec) return closeNow();
    if (closing_) return lingerClose();
    resp_ = Response();
    match_ = RouteMatch();
    parser_.reset();
    if (buffer_.size() == 0 && buffer_.capacity() > kKeptReadCapacity) buffer_.shrink_to_fit();
    // Swapping releases the memory, which clear() would keep for as long as the connection sits
    // idle.
    if (!file_buf_.empty()) std::vector<char>().swap(file_buf_);
    parse();  // a pipelined request may already be in the buffer
  }

  void lingerClose() {
    enterUnbounded(Phase::kLinger);  // bounded by its own timer
    ErrorCode ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    linger_timer_.emplace(executor_, kLingerTime);
    linger_timer_->async_wait([self = shared_from_this()](ErrorCode) { self->closeNow(); });
    drain();
  }

  // Input is thrown away and its space reused. The timer is not restarted here, so a peer that
  // keeps sending is still cut off when it expires.
  void drain() {
    buffer_.consume(buffer_.size());
    socket_.async_read_some(buffer_.prepare(kReadChunk),
                            [self = shared_from_this()](ErrorCode ec, std::size_t n) {
                              if (ec) return self->closeNow();
                              self->buffer_.commit(n);
                              self->drain();
                            });
  }

  void closeNow() {
    ErrorCode ec;
    if (stream_) {
      stream_->cancel();
      stream_.reset();
    }
    if (linger_timer_) linger_timer_->cancel();
    socket_.close(ec);
    enterUnbounded(Phase::kLinger);
    unlink();
  }

  Socket socket_;
  Executor executor_;
  Core& core_;
  ConnectionList& list_;
  Connection* prev_ = nullptr;
  Connection* next_ = nullptr;
  bool linked_ = false;
  Phase phase_ = Phase::kHead;
  Clock::time_point deadline_ = Clock::time_point::max();
  Clock::time_point idle_since_{};
  bool first_request_ = true;
  beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  Request req_;
  Response resp_;
  RouteMatch match_;
  std::string head_;
  std::string remote_;
  std::vector<char> file_buf_;
  std::uint64_t file_pos_ = 0;
  std::uint64_t file_left_ = 0;
  std::optional<Timer> linger_timer_;
  // The streamed body being sent, and its piece on the wire.
  std::shared_ptr<StreamChannel> stream_;
  std::string stream_piece_;
  bool chunked_ = false;
  bool header_handled_ = false;
  bool keep_alive_ = true;
  bool head_request_ = false;
  bool closing_ = false;
  int nested_writes_ = 0;
  bool deferred_pending_ = false;
  std::atomic<int> held_by_workers_{0};
};

// The whole text must be digits: "80x" stops early and "70000" is above the range, so both fail.
// "0" is accepted and lets the system pick a port.
Result<std::uint16_t> parsePort(std::string_view text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > 65535)
    return errorf("listen tcp :{}: invalid port", text);
  return static_cast<std::uint16_t>(value);
}

}  // namespace

// Half the cores: the workers and the database need the others, and under load fewer, busier
// I/O threads each take several connections' events per wake-up.
int defaultIoThreads() {
  return static_cast<int>(std::max(1u, (std::thread::hardware_concurrency() + 1) / 2));
}

struct Server::Impl {
  Impl(const Router& r, ServerOptions o) : router(r), options(o) {
    if (options.io_threads <= 0) options.io_threads = defaultIoThreads();
    if (options.worker_threads <= 0) options.worker_threads = 1;
  }

  Result<std::uint16_t> listen(const tcp::endpoint& ep, const std::string& shown) {
    std::lock_guard<std::mutex> lock(mutex);
    if (running) return errorf("listen tcp {}: server already running", shown);
    if (Status s = router.status(); !s) return wrap("invalid route table: ", std::move(s).error());

    auto n = static_cast<std::size_t>(options.io_threads);
    for (std::size_t i = 0; i < n; ++i) iocs.push_back(std::make_unique<asio::io_context>(1));
    acceptor.emplace(*iocs[0]);
    ErrorCode ec;
    auto fail = [&](const char* op) -> Result<std::uint16_t> {
      Error e = errorf("listen tcp {}: {}: {}", shown, op, ec.message());
      acceptor.reset();
      iocs.clear();
      return e;
    };
    acceptor->open(ep.protocol(), ec);
    if (ec) return fail("socket");
    acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (ep.address().is_v6()) acceptor->set_option(asio::ip::v6_only(false), ec);
    acceptor->bind(ep, ec);
    if (ec) return fail("bind");
    acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail("listen");
    port = acceptor->local_endpoint(ec).port();
    std::uint16_t bound = port;

    pool = std::make_unique<WorkerPool>(static_cast<std::size_t>(options.worker_threads), "worker");
    core = std::make_unique<Core>(router, options, *pool);
    accept_retry.emplace(*iocs[0]);
    lists = std::vector<ConnectionList>(n);
    for (auto& ioc : iocs) sweepers.push_back(std::make_unique<Timer>(*ioc));
    for (auto& ioc : iocs) guards.push_back(asio::make_work_guard(*ioc));
    for (auto& ioc : iocs) threads.emplace_back([io = ioc.get()] { runIo(*io); });
    for (std::size_t i = 0; i < n; ++i) asio::post(*iocs[i], [this, i] { sweep(i); });
    asio::post(*iocs[0], [this] { accept(); });
    running = true;
    stopped = false;
    return bound;
  }

  // An exception from a handler leaves run() but does not stop the context, so calling it again
  // goes on with the next handler. A normal return ends the thread.
  static void runIo(asio::io_context& io) {
    for (;;) {
      try {
        io.run();
        return;
      } catch (const std::exception& e) {
        logf("Error in HTTP network thread: {}", e.what());
      } catch (...) {
        logf("Error in HTTP network thread: unknown exception");
      }
    }
  }

  // How often each I/O thread looks for connections whose time bound ran out: often enough that
  // a bound is kept to within an eighth of the shortest one.
  std::chrono::milliseconds sweepInterval() const {
    auto shortest =
        std::min({options.head_timeout, options.idle_timeout, options.progress_timeout});
    return std::clamp(shortest / 8, std::chrono::milliseconds(5), std::chrono::milliseconds(1000));
  }

  // Runs on I/O thread `i`, over that thread's connections only.
  void sweep(std::size_t i) {
    Clock::time_point now = Clock::now();
    for (Connection* c = lists[i].first; c != nullptr;) {
      Connection* next = c->next();
      if (!c->heldByWorker() && now >= c->deadline()) c->expire();
      c = next;
    }
    sweepers[i]->expires_after(sweepInterval());
    sweepers[i]->async_wait([this, i](ErrorCode ec) {
      if (!ec) sweep(i);
    });
  }

  // Runs on I/O thread `i`: closes its longest-idle kept-alive connections, so that clients
  // waiting to be accepted get the descriptors.
  void reclaimIdle(std::size_t i) {
    std::vector<Connection*> idle;
    for (Connection* c = lists[i].first; c != nullptr; c = c->next())
      if (!c->heldByWorker() && c->phase() == Connection::Phase::kIdle) idle.push_back(c);
    std::size_t k = std::min(idle.size(), kReclaimPerThread);
    std::partial_sort(idle.begin(), idle.begin() + static_cast<std::ptrdiff_t>(k), idle.end(),
                      [](Connection* a, Connection* b) { return a->idleSince() < b->idleSince(); });
    for (std::size_t j = 0; j < k; ++j) idle[j]->expire();
    reclaimed += k;
  }

  void accept() {
    std::size_t index = next_io++ % iocs.size();
    asio::io_context& target = *iocs[index];
    acceptor->async_accept(target, [this, &target, index](ErrorCode ec, Socket socket) {
      if (ec == asio::error::operation_aborted || !acceptor->is_open()) return;
      if (ec) {
        const bool out_of_descriptors = ec == asio::error::no_descriptors ||
                                        ec == boost::system::errc::too_many_files_open_in_system;
        if (out_of_descriptors && reclaimed.exchange(0) > 0) {
          // The last reclaim freed descriptors: more room is a moment away.
          accept_delay = std::chrono::milliseconds(1);
        } else {
          // Back off instead of spinning on the error.
          accept_delay = accept_delay == std::chrono::milliseconds(0)
                             ? std::chrono::milliseconds(5)
                             : std::min(accept_delay * 2, std::chrono::milliseconds(1000));
        }
        if (out_of_descriptors)
          for (std::size_t i = 0; i < iocs.size(); ++i)
            asio::post(*iocs[i], [this, i] { reclaimIdle(i); });
        logf("http: Accept error: {}; retrying in {}ms", ec.message(), accept_delay.count());
        accept_retry->expires_after(accept_delay);
        accept_retry->async_wait([this](ErrorCode wait_ec) {
          if (!wait_ec) accept();
        });
        return;
      }
      accept_delay = std::chrono::milliseconds(0);
      auto conn = std::make_shared<Connection>(std::move(socket), *core, lists[index]);
      asio::post(target, [conn] { conn->start(); });
      accept();
    });
  }

  void stop() {
    std::unique_lock<std::mutex> lock(mutex);
    if (!running) return;
    running = false;
    guards.clear();
    for (auto& ioc : iocs) ioc->stop();
    for (std::thread& t : threads) t.join();
    threads.clear();
    // Workers waiting to hand over a piece of a streamed body stop making it.
    core->streams.cancelAll();
    // Running handlers finish; their replies land in stopped queues and are dropped below.
    pool->stop(WorkerPool::Queued::kDrop);
    acceptor.reset();
    accept_retry.reset();
    sweepers.clear();
    iocs.clear();  // destroys pending operations and with them every connection
    lists.clear();
    core.reset();
    pool.reset();
    stopped = true;
    stopped_cv.notify_all();
  }

  void waitStopped() {
    std::unique_lock<std::mutex> lock(mutex);
    stopped_cv.wait(lock, [this] { return stopped; });
  }

  const Router& router;
  ServerOptions options;
  std::vector<std::unique_ptr<asio::io_context>> iocs;
  std::vector<asio::executor_work_guard<Executor>> guards;
  std::vector<std::thread> threads;
  std::unique_ptr<WorkerPool> pool;
  std::unique_ptr<Core> core;
  std::optional<tcp::acceptor> acceptor;
  std::optional<Timer> accept_retry;
  std::vector<ConnectionList> lists;  // one per I/O thread
  std::vector<std::unique_ptr<Timer>> sweepers;
  std::atomic<std::size_t> reclaimed{0};
  std::chrono::milliseconds accept_delay{0};
  std::size_t next_io = 0;
  // Atomic because Server::port() reads it without the mutex.
  std::atomic<std::uint16_t> port{0};
  std::mutex mutex;
  std::condition_variable stopped_cv;
  bool running = false;
  bool stopped = true;
};

Server::Server(const Router& router, ServerOptions options)
    : impl_(std::make_unique<Impl>(router, options)) {}

// Destroying a std::thread that is still joinable ends the process, so the threads are joined
// first.
Server::~Server() { stop(); }

Status Server::serve(std::string_view port_text) {
  Result<std::uint16_t> port = parsePort(port_text);
  if (!port) return std::move(port).error();
  std::string shown = ":" + std::string(port_text);
  Result<std::uint16_t> bound = impl_->listen(tcp::endpoint(tcp::v6(), *port), shown);
  if (!bound) {
    // Hosts without IPv6 still serve every IPv4 interface.
    Result<std::uint16_t> v4 = impl_->listen(tcp::endpoint(tcp::v4(), *port), shown);
    // If both attempts fail, the caller gets the error of the first one.
    if (!v4) return std::move(bound).error();
  }
  impl_->waitStopped();
  return {};
}

// Takes a literal address and resolves no names. Returns once the threads are running, without
// waiting for stop().
Result<std::uint16_t> Server::start(std::string_view host, std::uint16_t port) {
  ErrorCode ec;
  auto address = asio::ip::make_address(std::string(host), ec);
  if (ec) return errorf("listen tcp {}:{}: invalid address", host, port);
  std::string shown = std::string(host) + ":" + std::to_string(port);
  return impl_->listen(tcp::endpoint(address, port), shown);
}

void Server::stop() { impl_->stop(); }

std::uint16_t Server::port() const { return impl_->port; }

Status raiseOpenFileLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0)
    return errorf("getrlimit RLIMIT_NOFILE: {}", std::strerror(errno));
  if (lim.rlim_cur == lim.rlim_max) return {};
  rlim_t wanted = lim.rlim_max;
  if (wanted == RLIM_INFINITY) {
    // Linux refuses an infinite soft limit for descriptors; its ceiling is fs.nr_open.
    wanted = 1048576;
    std::ifstream nr_open("/proc/sys/fs/nr_open");
    unsigned long long v = 0;
    if (nr_open >> v && v > 0) wanted = static_cast<rlim_t>(v);
  }
  // Only the soft limit moves: 1024 with a hard limit of 4096 becomes 4096.
  lim.rlim_cur = wanted;
  if (::setrlimit(RLIMIT_NOFILE, &lim) != 0)
    return errorf("setrlimit RLIMIT_NOFILE: {}", std::strerror(errno));
  return {};
}

}  // namespace zentrik::platform::http
