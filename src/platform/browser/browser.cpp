/*
 * Starts Chromium as a child process and drives one page in it with NUL-terminated JSON messages
 * over a socket pair. call() sends a command and reads until the reply with its id arrives; events
 * met on the way go to events_, where navigate() looks for the load event. The calling thread does
 * the reading and writing of the channel. With a destination filter, fetcher threads make the
 * page's requests, leave the answering commands in fetched_ under a mutex and wake readMore(),
 * which sends them, so a held request is answered only while some method is reading. The deadline
 * set in start() is shared by the later calls and is not renewed.
 */
#include "platform/browser/browser.h"

#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "platform/crypto/encoding.h"
#include "platform/env.h"
#include "platform/http_client.h"
#include "platform/log.h"
#include "platform/worker_pool.h"

namespace zentrik::platform::browser {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kCandidates[] = {"chromium", "chromium-browser", "google-chrome-stable",
                                       "google-chrome"};
constexpr size_t kStderrTail = 2000;
// Checked against the whole of inbox_, so complete messages waiting there count together with an
// unfinished one.
constexpr size_t kMaxMessageBytes = 64 * 1024 * 1024;
// When the queue is full the oldest event is dropped to make room for the new one.
constexpr size_t kMaxQueuedEvents = 1000;
// Held requests fetched at once, as many as a browser opens to one site.
constexpr size_t kFetchers = 6;
// A larger response is not passed on in part: the request then fails in the page.
constexpr size_t kMaxResourceBytes = 16 * 1024 * 1024;

// Flags for a browser that nobody looks at and that must not phone home: a closed network
// answers each background connection with a refusal, and a first-run or sync dialog would wait
// forever.
const char* const kFixedFlags[] = {
    "--remote-debugging-pipe",
    "--no-first-run",
    "--no-default-browser-check",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--disable-default-apps",
    "--disable-extensions",
    "--disable-breakpad",
    "--disable-client-side-phishing-detection",
    "--disable-features=Translate,MediaRouter,OptimizationHints",
    "--disable-hang-monitor",
    "--disable-popup-blocking",
    "--disable-prompt-on-repost",
    "--metrics-recording-only",
    "--password-store=basic",
    "--use-mock-keychain",
    "--mute-audio",
    "--hide-scrollbars",
};

bool isExecutable(const std::string& path) {
  struct stat st {};
  // stat() follows symbolic links, so a link to a program passes. The regular-file test is needed
  // because a directory can also pass X_OK.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> searchPath(const std::string& name) {
  // A name with a slash is taken as a path and is not looked up on PATH, as in a shell.
  if (name.find('/') != std::string::npos) {
    if (isExecutable(name)) return name;
    return std::nullopt;
  }
  std::string path = getEnv("PATH", "/usr/local/bin:/usr/bin:/bin");
  size_t start = 0;
  // The <= lets a trailing colon produce one last empty entry: for "/a:" the second round starts
  // at 3, which equals the size.
  while (start <= path.size()) {
    size_t colon = path.find(':', start);
    // For "/a:/b" the first round finds the colon at 2 and takes "/a"; the second starts at 3,
    // finds none, and npos as the length takes the rest, "/b".
    std::string dir = path.substr(start, colon == std::string::npos ? colon : colon - start);
    // By the PATH convention an empty entry means the current directory.
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (isExecutable(candidate)) return candidate;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return std::nullopt;
}

// Looked up before the fork, because the child may not query the user database there; it only
// passes these numbers to system calls.
struct RunAs {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;
  std::string name;
};

// Chromium will not run its sandbox as root, and turning the sandbox off would expose the host to
// whatever page it opens, so a root server hands the browser to an ordinary user.
Result<std::optional<RunAs>> runAsUser(const std::string& name) {
  // An empty optional means that the browser keeps the current user; it is not an error.
  if (::geteuid() != 0) return std::optional<RunAs>();
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found)
    return errorf("cannot run the browser as root and user {} does not exist", name);
  // The id is tested and not the name, since any account name can carry uid 0.
  if (pw.pw_uid == 0)
    return errorf("CHROMIUM_USER {} is root; the browser needs another user", name);
  RunAs run{pw.pw_uid, pw.pw_gid, {}, name};
  int count = 64;
  run.groups.resize(static_cast<size_t>(count));
  // When the array is too small the call returns -1 and puts the needed number in count. With 70
  // groups the first call fails with count 70, and the second fills an array of that size.
  if (::getgrouplist(name.c_str(), pw.pw_gid, run.groups.data(), &count) < 0) {
    run.groups.resize(static_cast<size_t>(count));
    ::getgrouplist(name.c_str(), pw.pw_gid, run.groups.data(), &count);
  }
  run.groups.resize(static_cast<size_t>(std::max(count, 0)));
  return std::optional<RunAs>(std::move(run));
}

// A short text for an error: the last lines the browser wrote to its standard error.
std::string tailText(const std::string& tail) {
  std::string out;
  // Line breaks become spaces so that the text fits into a one-line error message.
  for (char c : tail) out += (c == '\n' || c == '\r') ? ' ' : c;
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Reports a failed step of the child and ends it; writes the errno as digits, since nothing
// that may take a lock is safe between fork and exec.
[[noreturn]] void childFail(int fd, const char* what) {
  char digits[16];
  int n = 0;
  // Digits come out last first: errno 13 is stored as '3', '1' and written backwards. The n == 0
  // test gives one "0" for errno 0. errno is used up here, before the writes below can change it.
  for (int e = errno > 0 ? errno : 0; n == 0 || e > 0; e /= 10)
    digits[n++] = static_cast<char>('0' + e % 10);
  (void)!::write(fd, what, std::strlen(what));
  (void)!::write(fd, " failed, errno ", 15);
  while (n > 0) (void)!::write(fd, &digits[--n], 1);
  (void)!::write(fd, "\n", 1);
  ::_exit(127);
}

std::string stringField(const OrderedJson& object, const char* key) {
  // A missing key, a value of another type and a non-object all give an empty string, so callers
  // cannot tell these apart.
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast matters: tolower() is undefined for the negative values a plain char can have.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Headers about the connection or the encoding, which the client here sets for its own
// connection and the page must not see from the network's side.
bool hopHeader(const std::string& name) {
  static const char* const kHop[] = {
      "host",    "connection",        "keep-alive",     "proxy-connection", "upgrade",         "te",
      "trailer", "transfer-encoding", "content-length", "accept-encoding",  "content-encoding"};
  // Header names are case-insensitive, so the name is lowered to match the lower-case list. The
  // filter is used in both directions, on the page's request and on the server's answer.
  std::string key = lower(name);
  return std::any_of(std::begin(kHop), std::end(kHop), [&](const char* h) { return key == h; });
}

// The command that answers one request the page made: its answer as the server gave it (a
// redirect is handed back, so the browser asks again and the next address is checked too), or
// the failure inside the page.
OrderedJson answerHeldRequest(const OrderedJson& event, const DestinationFilter& destinations,
                              Clock::time_point deadline, const std::atomic<bool>& stopping) {
  // This runs on a fetcher thread, so it works from its arguments alone and returns the command
  // instead of sending it.
  const OrderedJson* params = findField(event, "params");
  const OrderedJson* held = params ? findField(*params, "request") : nullptr;
  const OrderedJson* request_id = params ? findField(*params, "requestId") : nullptr;
  OrderedJson id = request_id ? *request_id : OrderedJson("");
  auto fail = [&](const char* reason) {
    return OrderedJson{{"method", "Fetch.failRequest"},
                       {"params", {{"requestId", id}, {"errorReason", reason}}}};
  };
  // The cast rounds down, so with less than a millisecond left the request is given up instead of
  // being started with a zero timeout.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (!held || stopping || left.count() <= 0) return fail("Aborted");

  HttpRequest request;
  request.url = stringField(*held, "url");
  // Other schemes are turned away before the HTTP client is involved.
  if (request.url.rfind("http://", 0) != 0 && request.url.rfind("https://", 0) != 0)
    return fail("BlockedByClient");
  request.method = stringField(*held, "method");
  if (request.method.empty()) request.method = "GET";
  if (const OrderedJson* headers = findField(*held, "headers"); headers && headers->is_object()) {
    for (const auto& [name, value] : headers->items())
      if (value.is_string() && !hopHeader(name))
        request.headers.emplace_back(name, value.get<std::string>());
  }
  request.body = stringField(*held, "postData");
  // The request gets what remains of the browser's whole time, not a fresh timeout: 12 s after the
  // start of a 30 s limit it may take 18 s.
  request.timeout = left;
  request.max_redirects = 0;
  request.max_response_bytes = kMaxResourceBytes;
  request.destinations = destinations;
  request.decode_content = true;
  // Points at the browser's own flag, so shutdown() can interrupt a transfer that is under way.
  request.cancel = &stopping;

  auto answer = httpRequest(request);
  if (!answer) {
    const std::string& text = answer.error().message;
    std::string_view refused = kDestinationNotAllowed;
    // Only the end of the text is compared, so words before the refusal do not matter. The size
    // test comes first because the unsigned subtraction would otherwise wrap around.
    bool not_allowed = text.size() >= refused.size() &&
                       text.compare(text.size() - refused.size(), refused.size(), refused) == 0;
    return fail(not_allowed ? "AddressUnreachable" : "ConnectionFailed");
  }
  // A cut-off script or image would look complete to the page, so it is failed instead.
  if (answer->truncated) return fail("Failed");
  // A list of name and value pairs, unlike an object, can carry a repeated header such as
  // Set-Cookie.
  OrderedJson headers = OrderedJson::array();
  for (const auto& [name, value] : answer->headers)
    if (!hopHeader(name)) headers.push_back({{"name", name}, {"value", value}});
  return OrderedJson{{"method", "Fetch.fulfillRequest"},
                     {"params",
                      {{"requestId", id},
                       {"responseCode", answer->status},
                       {"responseHeaders", std::move(headers)},
                       {"body", base64Encode(answer->body)}}}};
}

// A loopback port that is bound but never listened on, so that every connection to it is
// refused at once, and no other program can take the port while the browser uses it.
Result<int> closedLoopbackPort(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errorf("cannot create a socket: {}", std::strerror(errno));
  // The port stays zero, which asks the kernel for a free one; getsockname() then tells which it
  // chose.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // Saved because close() may overwrite errno.
    int e = errno;
    ::close(fd);
    return errorf("cannot bind a loopback port: {}", std::strerror(e));
  }
  port = ntohs(addr.sin_port);
  // The caller owns the descriptor and must keep it open for as long as the port has to stay
  // reserved.
  return fd;
}

}  // namespace

Result<std::string> findChromium(const std::string& configured) {
  // A configured program that cannot be used is an error; there is no silent fallback to the
  // candidates.
  if (!configured.empty()) {
    if (auto found = searchPath(configured)) return *found;
    return errorf("CHROMIUM_PATH {} is not an executable file", configured);
  }
  for (const char* name : kCandidates)
    if (auto found = searchPath(name)) return *found;
  return errorf("no chromium executable found on PATH (set CHROMIUM_PATH)");
}

Result<std::unique_ptr<Browser>> Browser::launch(const LaunchOptions& options) {
  std::unique_ptr<Browser> browser(new Browser());
  // On failure the unique_ptr destroys the half-started browser, and its destructor cleans up
  // whatever start() had already stored in members. That is why start() puts each resource into a
  // member early.
  if (Status started = browser->start(options); !started) return started.error();
  return browser;
}

Status Browser::start(const LaunchOptions& options) {
  timeout_ = options.timeout;
  // Set only here. If the start takes 4 s of 30 s, navigation and everything after it share the
  // other 26 s.
  deadline_ = Clock::now() + options.timeout;

  auto found = findChromium(options.executable);
  if (!found) return found.error();
  const std::string executable = *found;
  auto run_as = runAsUser(options.run_as_user);
  if (!run_as) return run_as.error();

  std::string base = getEnv("TMPDIR", "/tmp");
  std::string pattern = base + "/zentrik-chromium-XXXXXX";
  // mkdtemp() replaces the X characters in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> dir(pattern.begin(), pattern.end());
  dir.push_back('\0');
  if (!::mkdtemp(dir.data()))
    return errorf("cannot create a browser profile directory in {}: {}", base,
                  std::strerror(errno));
  // Recorded before the next step that can fail, so the directory is removed on every later error.
  profile_dir_ = dir.data();
  // mkdtemp() creates the directory for its owner alone, so the other user could not enter it
  // without this.
  if (*run_as && ::chown(profile_dir_.c_str(), (*run_as)->uid, (*run_as)->gid) != 0)
    return errorf("cannot hand the browser profile to {}: {}", (*run_as)->name,
                  std::strerror(errno));

  std::vector<std::string> args = {executable};
  for (const char* flag : kFixedFlags) args.emplace_back(flag);
  args.push_back("--user-data-dir=" + profile_dir_);
  for (const std::string& flag : options.flags) args.push_back(flag);
  if (options.destinations) {
    destinations_ = options.destinations;
    int port = 0;
    auto sink = closedLoopbackPort(port);
    if (!sink) return sink.error();
    // Held open until shutdown(), since closing it would free the port for another program.
    sink_ = *sink;
    // Non-blocking on both ends: the loop that drains the pipe must stop when it is empty, and a
    // fetcher must not hang when it is full.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
      return errorf("cannot create a pipe: {}", std::strerror(errno));
    fetchers_ = std::make_unique<WorkerPool>(kFetchers, "background");
    args.push_back("--proxy-server=http://127.0.0.1:" + std::to_string(port));
    // Without this the browser would still reach loopback addresses directly.
    args.emplace_back("--proxy-bypass-list=<-loopback>");
    // WebRTC would otherwise send UDP wherever a page's script names.
    args.emplace_back("--force-webrtc-ip-handling-policy=disable_non_proxied_udp");
  }
  args.emplace_back("about:blank");

  // The browser opens outside pages: it gets no secrets from this process's environment.
  std::vector<std::string> env = {
      "PATH=" + getEnv("PATH", "/usr/local/bin:/usr/bin:/bin"),
      "HOME=" + profile_dir_,
      "XDG_CONFIG_HOME=" + profile_dir_ + "/.config",
      "XDG_CACHE_HOME=" + profile_dir_ + "/.cache",
      "LANG=" + getEnv("LANG", "C.UTF-8"),
  };
  if (std::string tz = getEnv("TZ"); !tz.empty()) env.push_back("TZ=" + tz);
  if (std::string tmp = getEnv("TMPDIR"); !tmp.empty()) env.push_back("TMPDIR=" + tmp);

  // These arrays point into the strings of args and env, which must not change from here on. They
  // are built before the fork because the child may not allocate memory.
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // A socket pair carries both directions over one descriptor per side, and unlike a pipe it
  // accepts MSG_NOSIGNAL, so writing to a dead browser gives an error and not SIGPIPE.
  int channel[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0)
    return errorf("cannot create the DevTools channel: {}", std::strerror(errno));
  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(channel[0]);
    ::close(channel[1]);
    return errorf("cannot create a pipe: {}", std::strerror(errno));
  }
  int dev_null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  long max_fd = ::sysconf(_SC_OPEN_MAX);
  // Bounds the child's fallback loop, which would take very long under a huge or unlimited
  // descriptor limit.
  if (max_fd < 0 || max_fd > 65536) max_fd = 65536;
  const RunAs* as = *run_as ? &**run_as : nullptr;
  const char* profile = profile_dir_.c_str();

  pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here on: other threads may have held locks at fork.
    int err = ::fcntl(err_pipe[1], F_DUPFD, 10);
    // Copies numbered 10 or higher keep the sources clear of the dup2() calls below: had
    // channel[1] been 2, putting the error pipe there would have destroyed it.
    int commands = ::fcntl(channel[1], F_DUPFD, 10);
    int replies = ::fcntl(channel[1], F_DUPFD, 10);
    // Ends without a message, since standard error does not lead to the parent yet.
    if (err < 0 || commands < 0 || replies < 0) ::_exit(127);
    ::setpgid(0, 0);  // one group, so ending it also ends the renderers
    // Signal masks and ignored signals survive exec; the browser starts from the defaults.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    // From here descriptor 2 is the error pipe, so what childFail() writes ends up in the parent's
    // stderr_tail_.
    if (::dup2(dev_null, 0) < 0 || ::dup2(dev_null, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
    // The browser reads the protocol from descriptor 3 and writes to descriptor 4.
    if (::dup2(commands, 3) < 0 || ::dup2(replies, 4) < 0) childFail(2, "dup2");
    if (as) {
      // Groups first, then the group id, then the user id: after setuid() the process no longer
      // has the right to change its groups.
      if (::setgroups(as->groups.size(), as->groups.data()) != 0) childFail(2, "setgroups");
      if (::setgid(as->gid) != 0) childFail(2, "setgid");
      if (::setuid(as->uid) != 0) childFail(2, "setuid");
    }
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // after setuid, which clears it
    if (::chdir(profile) != 0) childFail(2, "chdir");
    // Closes the high copies made above and whatever this process had open without close-on-exec.
    // The loop does the same where the kernel lacks close_range().
    if (::close_range(5, ~0U, 0) != 0) {
      for (long fd = 5; fd < max_fd; ++fd) ::close(static_cast<int>(fd));
    }
    ::execve(argv[0], argv.data(), envp.data());
    childFail(2, "execve");
  }
  // Saved before the closes below can change it. The parent must close its copies of the child's
  // ends, or it would never see end of file when the browser dies.
  int fork_errno = errno;
  ::close(channel[1]);
  ::close(err_pipe[1]);
  if (dev_null >= 0) ::close(dev_null);
  channel_ = channel[0];
  stderr_ = err_pipe[0];
  // Tested only after both descriptors are in members, so shutdown() closes them in this case too.
  if (pid < 0) return errorf("cannot start the browser: {}", std::strerror(fork_errno));
  pid_ = pid;

  // A failed exec shows up here: the child's end closes, and the error quotes its text, such as
  // "execve failed, errno 2". This call goes to the browser itself, as there is no page session
  // yet.
  auto target = call("Target.createTarget", {{"url", "about:blank"}}, false);
  if (!target) return target.error();
  const OrderedJson* target_id = findField(*target, "targetId");
  if (!target_id || !target_id->is_string()) return errorf("browser created no page");
  // With flatten, messages of the page travel over this same channel and are told apart by their
  // sessionId.
  auto attached =
      call("Target.attachToTarget", {{"targetId", *target_id}, {"flatten", true}}, false);
  if (!attached) return attached.error();
  const OrderedJson* session = findField(*attached, "sessionId");
  if (!session || !session->is_string()) return errorf("browser gave no page session");
  session_id_ = session->get<std::string>();
  if (destinations_) {
    // On the browser's own session, so that the requests of every page, frame and worker are
    // held, not only those of this page.
    OrderedJson patterns = OrderedJson::array({{{"urlPattern", "*"}, {"requestStage", "Request"}}});
    if (auto held = call("Fetch.enable", {{"patterns", patterns}}, false); !held)
      return held.error();
  }
  // Without this the browser sends no Page.loadEventFired, and navigate() would wait until the
  // deadline.
  if (auto enabled = call("Page.enable", OrderedJson::object()); !enabled) return enabled.error();
  return {};
}

Browser::~Browser() { shutdown(); }

void Browser::shutdown() {
  // Set first, so that fetchers begin to give up while the browser is being closed.
  stopping_ = true;
  if (channel_ >= 0) {
    OrderedJson close = {{"id", next_id_++}, {"method", "Browser.close"}};
    std::string text = close.dump();
    text.push_back('\0');
    (void)::send(channel_, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  if (pid_ > 0) {
    // Give the browser a moment to close its profile cleanly, then end the whole group.
    auto until = Clock::now() + std::chrono::seconds(2);
    for (;;) {
      siginfo_t info{};
      // WNOWAIT leaves an exited browser as a zombie, which keeps its process id taken. The group
      // kill after the loop therefore cannot hit an unrelated process that got the same number.
      if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
          info.si_pid == pid_ || Clock::now() >= until)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(-pid_, SIGKILL);
    int status = 0;
    // This wait collects the process for good, and is repeated when a signal interrupts it.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  if (channel_ >= 0) ::close(channel_);
  if (stderr_ >= 0) ::close(stderr_);
  channel_ = stderr_ = -1;
  // Requests still being fetched stop at once: nobody waits for their answers any more.
  if (fetchers_) fetchers_->stop(WorkerPool::Queued::kRun);
  fetchers_.reset();
  // Closed only after the fetchers are gone: one still running could otherwise write its wake byte
  // into an unrelated file that had received the same descriptor number.
  for (int* fd : {&wake_[0], &wake_[1], &sink_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  if (!profile_dir_.empty()) {
    std::error_code ec;
    // Done after the browser has been killed, since it could still be creating files here. Failure
    // is reported through ec and only logged, because this runs in a destructor.
    std::filesystem::remove_all(profile_dir_, ec);
    if (ec) logf("chromium: cannot remove profile {}: {}", profile_dir_, ec.message());
    profile_dir_.clear();
  }
}

Error Browser::deadlineError() const { return errorf("timed out after {} ms", timeout_.count()); }

Status Browser::send(const OrderedJson& message) {
  // Invalid UTF-8 is replaced; by default dump() would throw on it.
  std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The zero byte ends the message. It cannot occur inside, because JSON writes that character as
  // an escape.
  text.push_back('\0');
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::send(channel_, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{channel_, POLLOUT, 0};
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0)
        return deadlineError();
      continue;
    }
    if (n <= 0) return errorf("browser closed the connection: {}", tailText(stderr_tail_));
    // One send may take only part of the text: if 60000 of 100000 bytes were accepted, the next
    // round offers the remaining 40000.
    rest.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status Browser::readMore(Clock::time_point until) {
  // Rounded up, so that 0.4 ms left becomes a 1 ms poll; rounding down to 0 would make sleep()
  // spin until the time is reached.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
  if (left.count() <= 0) return {};
  // The browser's standard error comes last, so it can be left out once closed.
  pollfd fds[3] = {{channel_, POLLIN, 0}, {wake_[0], POLLIN, 0}, {stderr_, POLLIN, 0}};
  // Without a filter wake_[0] is -1, and poll() ignores negative descriptors. The cap of 1000 ms
  // keeps the value within an int; callers loop anyway.
  int n =
      ::poll(fds, stderr_ >= 0 ? 3 : 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
  if (n < 0 && errno == EINTR) return {};
  if (n < 0) return errorf("poll: {}", std::strerror(errno));
  char buf[65536];
  if (wake_[0] >= 0 && (fds[1].revents & POLLIN)) {
    // Emptied before the list is taken. An answer queued after that writes a new byte and wakes
    // the next poll, so none is left behind; several bytes lead to one sendFetched().
    while (::read(wake_[0], buf, sizeof buf) > 0) {
    }
    if (Status sent = sendFetched(); !sent) return sent;
  }
  if (stderr_ >= 0 && (fds[2].revents & (POLLIN | POLLHUP))) {
    ssize_t got = ::read(stderr_, buf, sizeof buf);
    if (got > 0) {
      stderr_tail_.append(buf, static_cast<size_t>(got));
      // Keeps the newest bytes: 1500 held plus 1200 read make 2700, so the first 700 go.
      if (stderr_tail_.size() > kStderrTail)
        stderr_tail_.erase(0, stderr_tail_.size() - kStderrTail);
    } else if (got == 0) {
      ::close(stderr_);
      // A closed pipe reports a hang-up on every poll, so leaving it in would make the polls
      // return at once.
      stderr_ = -1;
    }
  }
  if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
    ssize_t got = ::recv(channel_, buf, sizeof buf, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
      // Let the last words of a crashing browser arrive before quoting them.
      for (int i = 0; i < 20 && stderr_ >= 0; ++i) {
        // At most 20 rounds of 50 ms, about a second, ending at the first quiet 50 ms or at end of
        // file.
        pollfd p{stderr_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) break;
        ssize_t e = ::read(stderr_, buf, sizeof buf);
        if (e <= 0) break;
        stderr_tail_.append(buf, static_cast<size_t>(e));
      }
      if (stderr_tail_.size() > kStderrTail)
        stderr_tail_.erase(0, stderr_tail_.size() - kStderrTail);
      return errorf("browser closed the connection: {}", tailText(stderr_tail_));
    }
    if (got > 0) {
      inbox_.append(buf, static_cast<size_t>(got));
      if (inbox_.size() > kMaxMessageBytes) return errorf("browser message too large");
    }
  }
  return {};
}

Result<OrderedJson> Browser::readMessage() {
  for (;;) {
    size_t end = inbox_.find('\0');
    if (end != std::string::npos) {
      // The view points into inbox_, so the message has to be parsed before the text is erased.
      auto message = parseJson(std::string_view(inbox_).substr(0, end));
      // Erased even when parsing failed, so a bad message is reported once and not met again.
      inbox_.erase(0, end + 1);
      if (!message) return wrap("unreadable message from the browser: ", message.error());
      // Held requests are taken out here, so call() and navigate() do not see them.
      if (isHeldRequest(*message)) {
        holdRequest(std::move(*message));
        continue;
      }
      return message;
    }
    // Checked only when no whole message is buffered, so one that has already arrived is still
    // delivered after the deadline.
    if (Clock::now() >= deadline_) return deadlineError();
    if (Status more = readMore(deadline_); !more) return more.error();
  }
}

bool Browser::isHeldRequest(const OrderedJson& message) const {
  // fetchers_ exists only when a destination filter was given. Events carry no id, which sets them
  // apart from replies.
  return fetchers_ && message.is_object() && !message.contains("id") &&
         stringField(message, "method") == "Fetch.requestPaused";
}

void Browser::holdRequest(OrderedJson event) {
  // The task uses this object from another thread, so shutdown() has to stop the pool before the
  // members go. The deadline and the filter are read without a lock because they do not change
  // after start().
  fetchers_->post([this, event = std::move(event)] {
    OrderedJson command = answerHeldRequest(event, *destinations_, deadline_, stopping_);
    // The answer must go to the session the event came from; an event of the browser's own session
    // names none.
    if (std::string session = stringField(event, "sessionId"); !session.empty())
      command["sessionId"] = session;
    {
      std::lock_guard<std::mutex> lock(fetched_mutex_);
      fetched_.push_back(std::move(command));
    }
    // Written after the command is queued, so the woken reader finds it. A full pipe may refuse
    // the byte, but then it already holds others that will wake the reader.
    char one = 1;
    (void)!::write(wake_[1], &one, 1);
  });
}

Status Browser::sendFetched() {
  std::deque<OrderedJson> ready;
  {
    std::lock_guard<std::mutex> lock(fetched_mutex_);
    // Takes the whole list at once, so that fetchers do not wait for the lock while the commands
    // are sent.
    ready.swap(fetched_);
  }
  for (OrderedJson& command : ready) {
    // The replies carry nothing of use; call() skips them by their id.
    OrderedJson message = {{"id", next_id_++}};
    // The id is added here and not by the fetcher, so next_id_ is used by the calling thread alone
    // and needs no lock.
    for (auto& [key, value] : command.items()) message[key] = std::move(value);
    if (Status sent = send(message); !sent) return sent;
  }
  return {};
}

Result<OrderedJson> Browser::call(std::string_view method, OrderedJson params, bool on_page) {
  long long id = next_id_++;
  OrderedJson message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  // The session id addresses the page; without it the command goes to the browser as a whole.
  if (on_page) message["sessionId"] = session_id_;
  if (Status sent = send(message); !sent) return sent.error();
  for (;;) {
    auto reply = readMessage();
    if (!reply) return reply.error();
    if (!reply->is_object()) continue;
    auto found = reply->find("id");
    if (found == reply->end()) {
      if (reply->contains("method")) {
        if (events_.size() >= kMaxQueuedEvents) events_.pop_front();
        events_.push_back(std::move(*reply));
      }
      continue;
    }
    // Skips replies to other commands, such as those sendFetched() sent while this call was
    // waiting.
    if (!found->is_number_integer() || found->get<long long>() != id) continue;
    if (auto error = reply->find("error"); error != reply->end()) {
      std::string text =
          error->is_object() && error->contains("message") && (*error)["message"].is_string()
              ? (*error)["message"].get<std::string>()
              : error->dump();
      return errorf("{}: {}", method, text);
    }
    auto result = reply->find("result");
    // A reply without a result object counts as success with no fields, so callers can search it
    // without a further check.
    if (result == reply->end() || !result->is_object()) return OrderedJson::object();
    return std::move(*result);
  }
}

Status Browser::navigate(std::string_view url) {
  // A load event left over from an earlier page would otherwise end the wait at once.
  events_.clear();
  auto started = call("Page.navigate", {{"url", url}});
  if (!started) return started.error();
  // The browser reports a failed load in a successful reply, so call() does not see it as an
  // error.
  if (auto error_text = started->find("errorText");
      error_text != started->end() && error_text->is_string() && !error_text->empty())
    return errorf("page load error {}", error_text->get<std::string>());
  for (;;) {
    // The queue is read before the channel, because the load event may have come while call()
    // waited for its reply.
    while (!events_.empty()) {
      OrderedJson event = std::move(events_.front());
      events_.pop_front();
      std::string name = stringField(event, "method");
      // Frames and workers with sessions of their own send events too; only those of this page
      // count.
      if (stringField(event, "sessionId") != session_id_) continue;
      if (name == "Page.loadEventFired") return {};
      if (name == "Inspector.targetCrashed") return errorf("page crashed");
    }
    auto message = readMessage();
    if (!message) return message.error();
    if (message->is_object() && message->contains("method")) events_.push_back(std::move(*message));
  }
}

// The selector is put into the script as a JSON string, which is also a valid JavaScript literal:
// a[href="x"] becomes "a[href=\"x\"]", so its quotes cannot end the string early.
Status Browser::waitVisible(std::string_view selector) {
  // Visible as in "takes up space": an element with a size or any layout box.
  std::string script = "(() => { const e = document.querySelector(" +
                       OrderedJson(std::string(selector)).dump() +
                       "); return !!e && !!(e.offsetWidth || e.offsetHeight || "
                       "e.getClientRects().length); })()";
  for (;;) {
    auto visible = evaluate(script);
    // An evaluation error counts as not visible yet, since the page may be changing. A malformed
    // selector therefore ends in a timeout and not in an error of its own.
    if (visible && visible->is_boolean() && visible->get<bool>()) return {};
    // Gives up early when the next 100 ms pause would reach the deadline.
    if (Clock::now() + std::chrono::milliseconds(100) >= deadline_) return deadlineError();
    if (Status waited = sleep(std::chrono::milliseconds(100)); !waited) return waited;
  }
}

Status Browser::sleep(std::chrono::milliseconds duration) {
  auto until = Clock::now() + duration;
  // Asked for 500 ms with 200 ms left, it waits the 200 ms and then returns the timeout error.
  bool cut = until > deadline_;
  if (cut) until = deadline_;
  // Keep reading while waiting, so that a chatty browser never blocks on a full pipe.
  while (Clock::now() < until) {
    if (Status more = readMore(until); !more) return more;
    size_t end;
    // Splits messages as readMessage() does, but drops unreadable ones and replies, for no call()
    // is waiting now. Held requests must be passed on here too, or the page would stall during the
    // pause.
    while ((end = inbox_.find('\0')) != std::string::npos) {
      auto message = parseJson(std::string_view(inbox_).substr(0, end));
      inbox_.erase(0, end + 1);
      if (message && isHeldRequest(*message)) {
        holdRequest(std::move(*message));
      } else if (message && message->is_object() && message->contains("method")) {
        if (events_.size() >= kMaxQueuedEvents) events_.pop_front();
        events_.push_back(std::move(*message));
      }
    }
  }
  if (cut) return deadlineError();
  return {};
}

Result<OrderedJson> Browser::evaluate(std::string_view expression) {
  // returnByValue asks for the value itself as JSON instead of a handle to an object in the page.
  auto result = call("Runtime.evaluate",
                     {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}});
  if (!result) return result.error();
  // A thrown exception also comes in a successful reply. Its description is preferred, and the
  // general text is used when there is none.
  if (auto details = result->find("exceptionDetails"); details != result->end()) {
    std::string text = "exception in page script";
    if (details->is_object()) {
      auto exception = details->find("exception");
      if (exception != details->end() && exception->is_object() &&
          exception->contains("description") && (*exception)["description"].is_string())
        text += ": " + (*exception)["description"].get<std::string>();
      else if (details->contains("text") && (*details)["text"].is_string())
        text += ": " + (*details)["text"].get<std::string>();
    }
    return errorf("{}", text);
  }
  auto remote = result->find("result");
  if (remote == result->end() || !remote->is_object()) return OrderedJson();
  auto value = remote->find("value");
  // undefined comes without a value and becomes JSON null, so "void 0" gives null while "1+1"
  // gives 2.
  if (value == remote->end()) return OrderedJson();
  return std::move(*value);
}

}  // namespace zentrik::platform::browser
