#include "platform/db/pool.h"

#include <poll.h>

#include <string_view>

namespace zentrik::platform::db {
namespace {

// libpq writes "ERROR:  message\nLINE 1: ...\n"; callers want the message alone.
std::string primaryMessage(std::string_view text) {
  for (std::string_view prefix : {"ERROR:  ", "FATAL:  ", "PANIC:  "}) {
    if (text.substr(0, prefix.size()) == prefix) {
      text.remove_prefix(prefix.size());
      break;
    }
  }
  size_t nl = text.find('\n');
  if (nl != std::string_view::npos) text = text.substr(0, nl);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.remove_suffix(1);
  // For a prepared statement libpq has no statement text to echo and appends the error's
  // position instead: " at character 71".
  constexpr std::string_view kAt = " at character ";
  if (size_t at = text.rfind(kAt);
      at != std::string_view::npos && at + kAt.size() < text.size() &&
      text.find_first_not_of("0123456789", at + kAt.size()) == std::string_view::npos) {
    text = text.substr(0, at);
  }
  return std::string(text);
}

// An idle session has nothing to say; readable input means the server ended it (the notice of
// an administrator's or a shutdown's termination, then end of file) or sent a notification.
// Reading until nothing is pending settles which, for the price of one poll when nothing is.
// The end of file can arrive a moment after the notice, so input that held no notification
// counts as the end: at worst a healthy session is replaced by a fresh one.
bool brokenWhileIdle(pqxx::connection& conn) {
  for (int reads = 0; reads < 8; ++reads) {
    if (!conn.is_open()) return true;
    pollfd p{conn.sock(), POLLIN, 0};
    if (p.fd < 0) return true;
    if (::poll(&p, 1, 0) <= 0) return false;
    try {
      if (conn.get_notifs() == 0) return true;
    } catch (const std::exception&) {
      return true;
    }
  }
  return !conn.is_open();
}

}  // namespace

Error errorFromException(const std::exception& e) {
  Error err;
  err.message = primaryMessage(e.what());
  // Other exceptions, such as a failed connection, leave the SQLSTATE at its default.
  if (const auto* sql = dynamic_cast<const pqxx::sql_error*>(&e)) err.sqlstate = sql->sqlstate();
  return err;
}

// Call it from inside a catch block: with no exception in flight, the bare `throw` ends the
// process.
Error errorFromCurrentException() {
  try {
    throw;
  } catch (const std::exception& e) {
    return errorFromException(e);
  } catch (...) {
    Error err;
    err.message = "unknown database error";
    return err;
  }
}

Pool::Pool(std::string conninfo, Options options)
    : conninfo_(std::move(conninfo)), options_(options) {}

Pool::~Pool() = default;

Result<std::shared_ptr<Pool>> Pool::open(std::string conninfo, Options options) {
  // With 0, acquire could not open a replacement once the first connection broke.
  if (options.max_size == 0) options.max_size = 1;
  std::shared_ptr<Pool> pool(new Pool(std::move(conninfo), options));
  try {
    auto conn = std::make_unique<pqxx::connection>(pool->conninfo_);
    std::lock_guard<std::mutex> lock(pool->mutex_);
    pool->idle_.push_back(std::move(conn));
    pool->open_count_ = 1;
  } catch (...) {
    return errorFromCurrentException();
  }
  return pool;
}

void Pool::setMaxSize(size_t max_size) {
  std::vector<std::unique_ptr<pqxx::connection>> closing;
  std::lock_guard<std::mutex> lock(mutex_);
  options_.max_size = max_size == 0 ? 1 : max_size;
  while (open_count_ > options_.max_size && !idle_.empty()) {
    closing.push_back(std::move(idle_.back()));
    idle_.pop_back();
    --open_count_;
  }
  available_.notify_all();
}

size_t Pool::maxSize() {
  std::lock_guard<std::mutex> lock(mutex_);
  return options_.max_size;
}

Status Pool::ping() {
  return exec([](pqxx::nontransaction& tx) { tx.exec("SELECT 1"); });
}

Result<std::unique_ptr<pqxx::connection>> Pool::acquire() {
  std::unique_lock<std::mutex> lock(mutex_);
  auto deadline = std::chrono::steady_clock::now() + options_.acquire_timeout;
  for (;;) {
    while (!idle_.empty()) {
      std::unique_ptr<pqxx::connection> conn = std::move(idle_.back());
      idle_.pop_back();
      lock.unlock();
      bool broken = brokenWhileIdle(*conn);
      if (!broken) return conn;
      conn.reset();  // ended while idle (server restart): drop it and look further
      lock.lock();
      --open_count_;
    }
    if (open_count_ < options_.max_size) {
      ++open_count_;
      lock.unlock();
      try {
        return std::make_unique<pqxx::connection>(conninfo_);
      } catch (...) {
        Error e = errorFromCurrentException();
        lock.lock();
        --open_count_;
        available_.notify_one();
        return e;
      }
    }
    if (available_.wait_until(lock, deadline) == std::cv_status::timeout && idle_.empty() &&
        open_count_ >= options_.max_size) {
      return errorf("database connection pool exhausted");
    }
  }
}

void Pool::release(std::unique_ptr<pqxx::connection> conn) {
  if (!conn->is_open()) {
    discard(std::move(conn));
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (open_count_ > options_.max_size) {  // the pool was made smaller
    --open_count_;
    lock.unlock();
    conn.reset();
    return;
  }
  idle_.push_back(std::move(conn));
  available_.notify_one();
}

void Pool::discard(std::unique_ptr<pqxx::connection> conn) {
  // Closed outside the lock so others need not wait for it, and before the count drops so that a
  // replacement cannot overlap with it.
  conn.reset();
  std::lock_guard<std::mutex> lock(mutex_);
  --open_count_;
  available_.notify_one();
}

}  // namespace zentrik::platform::db
