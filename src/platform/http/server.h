#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/http/router.h"
#include "platform/result.h"

namespace zentrik::platform::http {

// The I/O threads a server runs when its options leave the count at 0: half the cores.
int defaultIoThreads();

struct ServerOptions {
  // Threads that accept, read and write; 0 means defaultIoThreads().
  int io_threads = 0;
  // Threads that run handlers, which block on the database and outgoing calls.
  int worker_threads = 64;
  // A request line plus header fields larger than this is answered 431.
  std::uint32_t max_header_bytes = 64 * 1024;
  // A body larger than this (unless its route sets its own limit) is answered 413.
  std::uint64_t max_body_bytes = 16 * 1024 * 1024;
  // A request head (the first one from the moment of connecting, a later one from its first
  // byte) must arrive whole within this time.
  std::chrono::milliseconds head_timeout{30000};
  // A kept-alive connection that receives no byte for this long after an answer is closed.
  std::chrono::milliseconds idle_timeout{75000};
  // A body being read or an answer being written that moves no byte for this long closes the
  // connection. A handler's own running time is not bounded.
  std::chrono::milliseconds progress_timeout{60000};
};

// HTTP/1.1 over plain TCP: keep-alive and pipelining answered in order, idle connections hold
// no thread, and slow or silent peers are cut off by the time bounds above. When accepting runs
// out of descriptors, the longest-idle kept-alive connections are closed to make room. The
// router must outlive the server.
class Server {
 public:
  explicit Server(const Router& router, ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on every interface at `port` (decimal text) and serves until stop(); an error when
  // the port is invalid or cannot be bound or listened on.
  Status serve(std::string_view port);

  // Listens on `host` (an IP address) and serves in the background; returns the bound port
  // (useful with port 0). For tests: start("127.0.0.1", 0).
  Result<std::uint16_t> start(std::string_view host, std::uint16_t port);

  // Stops accepting, lets running handlers finish and closes every connection. Idempotent;
  // never call it from inside a handler.
  void stop();

  std::uint16_t port() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Raises the soft limit on open files to the hard limit: every connection holds a descriptor.
Status raiseOpenFileLimit();

}  // namespace zentrik::platform::http
