#include "platform/db/async_reads.h"

#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "platform/log.h"
#include "platform/text/whitespace.h"
#include "platform/worker_pool.h"

namespace zentrik::platform::db {

int ReadRows::size() const { return PQntuples(result_); }
int ReadRows::column(const char* name) const { return PQfnumber(result_, name); }
bool ReadRows::isNull(int row, int column) const { return PQgetisnull(result_, row, column) != 0; }
std::string_view ReadRows::text(int row, int column) const {
  return {PQgetvalue(result_, row, column),
          static_cast<std::size_t>(PQgetlength(result_, row, column))};
}

namespace {

namespace asio = boost::asio;
using ErrorCode = boost::system::error_code;
using Clock = std::chrono::steady_clock;

struct FinishConn {
  void operator()(PGconn* c) const { PQfinish(c); }
};
using ConnPtr = std::unique_ptr<PGconn, FinishConn>;
struct ClearResult {
  void operator()(PGresult* r) const { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, ClearResult>;

void ignoreNotice(void*, const char*) {}

// Where connections opened in the background wait until their network thread takes them: it
// looks whenever it runs a statement, so no event loop is ever touched from another thread.
struct Mailbox {
  std::mutex mutex;
  std::vector<ConnPtr> opened;
  std::atomic<bool> has_opened{false};
};

}  // namespace

struct AsyncReads::Shared {
  // An attempt that hangs holds up the next one and the shutdown: it is bounded.
  Shared(std::string c, Options o) : conninfo(std::move(c) + " connect_timeout=10"), options(o) {}
  ~Shared() { connector.stop(WorkerPool::Queued::kDrop); }

  const std::string conninfo;
  const Options options;
  std::atomic<std::size_t> answered{0};
  // Opening a connection resolves the host name and waits on the server: never on a network
  // thread.
  WorkerPool connector{1, "database connector"};
};

namespace {

using Shared = AsyncReads::Shared;

struct Job {
  const PreparedStatement* statement;
  std::vector<std::string> params;
  ReadDone done;
};

// One connection of a network thread, and the statement it is running.
struct Link {
  ConnPtr conn;
  std::optional<asio::posix::stream_descriptor> socket;
  std::vector<const PreparedStatement*> prepared;
  std::optional<Job> job;
  ResultPtr result;
  bool preparing = false;
  // Waits of an earlier connection, or of a job already finished, find a newer generation and
  // do nothing.
  std::uint64_t generation = 0;

  bool live() const { return conn != nullptr; }
  bool idle() const { return conn && !job; }
};

// The connections of one network thread for one AsyncReads, touched only from that thread.
class Lane {
 public:
  Lane(asio::io_context& io, std::shared_ptr<Shared> shared)
      : io_(io), shared_(std::move(shared)), mailbox_(std::make_shared<Mailbox>()) {
    links_.resize(shared_->options.connections_per_thread);
  }
  ~Lane() {
    // The event loop is going away: nothing waits for these answers any more.
    for (Link& l : links_) close(l);
  }
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;

  void run(const PreparedStatement& statement, std::vector<std::string> params, ReadDone done) {
    if (mailbox_->has_opened.load(std::memory_order_acquire)) adopt();
    Job job{&statement, std::move(params), std::move(done)};
    for (Link& l : links_) {
      if (l.idle()) return start(l, std::move(job));
    }
    const bool any_live = live_ > 0;
    if (live_ + opening_ < links_.size()) open();
    if (any_live && queue_.size() < shared_->options.queue_per_thread) {
      queue_.push_back(std::move(job));
      return;
    }
    job.done(nullptr);
  }

 private:
  // Starts opening one more connection, unless an attempt failed a moment ago.
  void open() {
    const Clock::time_point now = Clock::now();
    if (now < retry_at_) return;
    ++opening_;
    shared_->connector.post([conninfo = shared_->conninfo, mailbox = mailbox_] {
      ConnPtr conn(PQconnectdb(conninfo.c_str()));
      if (!conn || PQstatus(conn.get()) != CONNECTION_OK || PQsetnonblocking(conn.get(), 1) != 0) {
        if (conn) {
          logf("Database read connection failed: {}",
               platform::text::trimSpace(PQerrorMessage(conn.get())));
        }
        conn.reset();
      } else {
        PQsetNoticeProcessor(conn.get(), ignoreNotice, nullptr);
      }
      std::lock_guard<std::mutex> lock(mailbox->mutex);
      mailbox->opened.push_back(std::move(conn));  // nullptr: the attempt failed
      mailbox->has_opened.store(true, std::memory_order_release);
    });
  }

  void adopt() {
    std::vector<ConnPtr> opened;
    {
      std::lock_guard<std::mutex> lock(mailbox_->mutex);
      opened.swap(mailbox_->opened);
      mailbox_->has_opened.store(false, std::memory_order_relaxed);
    }
    for (ConnPtr& conn : opened) {
      --opening_;
      if (!conn) {
        retry_at_ = Clock::now() + shared_->options.retry_after;
        continue;
      }
      for (Link& l : links_) {
        if (l.live()) continue;
        ErrorCode ec;
        l.socket.emplace(io_);
        l.socket->assign(PQsocket(conn.get()), ec);
        if (ec) {
          l.socket.reset();
          break;
        }
        l.conn = std::move(conn);
        ++live_;
        break;
      }
    }
    failQueueIfNothingLive();
  }

  void start(Link& l, Job job) {
    l.job = std::move(job);
    const PreparedStatement* st = l.job->statement;
    l.preparing = std::find(l.prepared.begin(), l.prepared.end(), st) == l.prepared.end();
    const int sent =
        l.preparing ? PQsendPrepare(l.conn.get(), st->name.c_str(), st->sql.c_str(), 0, nullptr)
                    : sendQuery(l);
    if (!sent) return fail(l);
    flush(l);
  }

  static int sendQuery(Link& l) {
    std::vector<const char*> values;
    values.reserve(l.job->params.size());
    for (const std::string& p : l.job->params) values.push_back(p.c_str());
    return PQsendQueryPrepared(l.conn.get(), l.job->statement->name.c_str(),
                               static_cast<int>(values.size()), values.data(), nullptr, nullptr, 0);
  }

  void flush(Link& l) {
    const int flushed = PQflush(l.conn.get());
    if (flushed < 0) return fail(l);
    wait(l, flushed == 1 ? asio::posix::descriptor_base::wait_write
                         : asio::posix::descriptor_base::wait_read);
  }

  void wait(Link& l, asio::posix::descriptor_base::wait_type what) {
    l.socket->async_wait(what, [this, &l, generation = l.generation, what](ErrorCode ec) {
      if (ec || generation != l.generation) return;
      if (what == asio::posix::descriptor_base::wait_write) return flush(l);
      onReadable(l);
    });
  }

  void onReadable(Link& l) {
    if (!PQconsumeInput(l.conn.get())) return fail(l);
    while (!PQisBusy(l.conn.get())) {
      ResultPtr r(PQgetResult(l.conn.get()));
      if (!r) return finished(l);
      if (!l.result) l.result = std::move(r);
    }
    wait(l, asio::posix::descriptor_base::wait_read);
  }

  void finished(Link& l) {
    // A session the server ended says so in its last result; it is not lent again.
    if (PQstatus(l.conn.get()) != CONNECTION_OK) return fail(l);
    ResultPtr result = std::move(l.result);
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (l.preparing && status == PGRES_COMMAND_OK) {
      l.prepared.push_back(l.job->statement);
      l.preparing = false;
      if (!sendQuery(l)) return fail(l);
      return flush(l);
    }
    // A statement that failed (or could not be prepared) leaves the session as it was.
    Job job = std::move(*l.job);
    l.job.reset();
    l.preparing = false;
    ++l.generation;
    // The link is free before the answer is written: writing it may start the next request,
    // which may want a connection at once.
    if (status == PGRES_TUPLES_OK) {
      shared_->answered.fetch_add(1, std::memory_order_relaxed);
      ReadRows rows(result.get());
      job.done(&rows);
    } else {
      job.done(nullptr);
    }
    result.reset();
    if (l.idle() && !queue_.empty()) {
      Job next = std::move(queue_.front());
      queue_.pop_front();
      start(l, std::move(next));
    }
  }

  // The connection is given up; its statement, if any, goes back to the caller's ordinary path.
  void fail(Link& l) {
    std::optional<Job> job = std::move(l.job);
    close(l);
    --live_;
    if (job) job->done(nullptr);
    failQueueIfNothingLive();
  }

  void failQueueIfNothingLive() {
    if (live_ > 0) return;
    std::deque<Job> waiting;
    waiting.swap(queue_);
    for (Job& j : waiting) j.done(nullptr);
  }

  static void close(Link& l) {
    ++l.generation;
    if (l.socket) {
      // The descriptor is libpq's to close.
      l.socket->release();
      l.socket.reset();
    }
    l.conn.reset();
    l.result.reset();
    l.job.reset();
    l.prepared.clear();
    l.preparing = false;
  }

  asio::io_context& io_;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<Mailbox> mailbox_;
  std::deque<Link> links_;
  std::deque<Job> queue_;
  std::size_t live_ = 0;
  std::size_t opening_ = 0;
  Clock::time_point retry_at_{};
};

// The lanes of one event loop; they go with it.
class LaneService : public asio::execution_context::service {
 public:
  using key_type = LaneService;
  static inline asio::execution_context::id id;

  explicit LaneService(asio::execution_context& context) : service(context) {}

  Lane& laneFor(asio::io_context& io, const std::shared_ptr<Shared>& shared) {
    std::unique_ptr<Lane>& lane = lanes_[shared.get()];
    if (!lane) lane = std::make_unique<Lane>(io, shared);
    return *lane;
  }

 private:
  void shutdown() override { lanes_.clear(); }

  std::unordered_map<const Shared*, std::unique_ptr<Lane>> lanes_;
};

}  // namespace

AsyncReads::AsyncReads(std::string conninfo, Options options) {
  if (options.connections_per_thread == 0) options.connections_per_thread = 1;
  shared_ = std::make_shared<Shared>(std::move(conninfo), options);
}

AsyncReads::~AsyncReads() = default;

const AsyncReads::Options& AsyncReads::options() const { return shared_->options; }

std::size_t AsyncReads::answered() const {
  return shared_->answered.load(std::memory_order_relaxed);
}

void AsyncReads::run(asio::io_context& io, const PreparedStatement& statement,
                     std::vector<std::string> params, ReadDone done) {
  asio::use_service<LaneService>(io)
      .laneFor(io, shared_)
      .run(statement, std::move(params), std::move(done));
}

}  // namespace zentrik::platform::db
