// A server holding only the HTTP layer, answering the CORS preflight the way the protected
// routes do, so that bench/http_bench.sh can measure the layer itself beside nginx.
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/http/router.h"
#include "platform/http/server.h"
#include "platform/log.h"

using namespace zentrik::platform;

int main(int argc, char** argv) {
  std::string port = argc > 1 ? argv[1] : "18080";
  http::ServerOptions options;
  if (argc > 2) options.io_threads = std::atoi(argv[2]);

  http::Router router;
  http::Router& group = router.group("/");
  group.use([](http::Request& req, const http::Handler& next) {
    if (req.method() != "OPTIONS") return next(req);
    http::Response r;
    r.headers.add("Access-Control-Allow-Origin", "*");
    r.headers.add("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
    r.headers.add("Access-Control-Allow-Headers", "Content-Type, Authorization");
    return r;
  });
  group.handle("/api/tasks", {"GET", "OPTIONS"},
               [](http::Request&) { return http::textResponse(200, "application/json", "[]\n"); });
  router.runInlineMethods({"OPTIONS"});

  if (Status s = http::raiseOpenFileLimit(); !s) logf("Warning: {}", s.error().message);
  http::Server server(router, options);
  // The benchmark ends the server with SIGTERM; stop() from a waiting thread, not a handler.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&set, &sig);
    server.stop();
  });
  Status s = server.serve(port);
  if (!s) {
    logf("Error serving: {}", s.error().message);
    std::_Exit(1);
  }
  waiter.join();
  return 0;
}
