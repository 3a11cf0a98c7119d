/*
 * Starts a program with its standard error on a pipe and collects that output as lines. Reading
 * happens only in readSome, which waitForLine and waitExit call repeatedly, so output stays in the
 * pipe between their calls. An fd_ of -1 means there is nothing more to read, and a set exit_code_
 * means the child has been reaped.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace zentrik::testing {

ChildProcess::ChildProcess(const std::string& program,
                           const std::map<std::string, std::string>& env, const std::string& cwd) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) return;
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // Pointers are taken only once env_strings is complete, since growth could move the strings. All
  // this precedes fork because the child of a threaded process should not allocate memory before
  // execve.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(pipefd[1], STDERR_FILENO);
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, STDIN_FILENO);
    ::dup2(devnull, STDOUT_FILENO);
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    ::execve(program.c_str(), argv, envp.data());
    ::_exit(127);
  }
  ::close(pipefd[1]);
  // The parent's copy of the write end is closed first; while it stayed open, the pipe would never
  // report end of file.
  fd_ = pipefd[0];
}

ChildProcess::~ChildProcess() {
  kill();
  if (fd_ >= 0) ::close(fd_);
}

bool ChildProcess::readSome(std::chrono::milliseconds timeout) {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  int rc = ::poll(&p, 1, static_cast<int>(timeout.count()));
  if (rc <= 0) return false;
  char buf[4096];
  ssize_t n = ::read(fd_, buf, sizeof buf);
  if (n <= 0) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  partial_.append(buf, static_cast<size_t>(n));
  size_t nl;
  // A read may stop in the middle of a line: "ab\ncd" yields the line "ab" and keeps "cd" until
  // its newline arrives.
  while ((nl = partial_.find('\n')) != std::string::npos) {
    lines_.push_back(partial_.substr(0, nl));
    partial_.erase(0, nl + 1);
  }
  return true;
}

bool ChildProcess::waitForLine(const std::string& needle, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Starts at zero on each call, so a line collected earlier also matches; within one call no line
  // is searched twice.
  size_t checked = 0;
  for (;;) {
    for (; checked < lines_.size(); ++checked)
      if (lines_[checked].find(needle) != std::string::npos) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // readSome also returns false on a time-out, so only a closed descriptor ends the search
    // early.
    if (!readSome(left) && fd_ < 0) {
      for (; checked < lines_.size(); ++checked)
        if (lines_[checked].find(needle) != std::string::npos) return true;
      return false;
    }
  }
}

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds timeout) {
  if (exit_code_) return exit_code_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // Collects what the child wrote just before exiting, until end of file or 50 ms without
      // output.
      while (readSome(std::chrono::milliseconds(50))) {
      }
      // Death by signal is reported as 128 plus the signal number, so SIGKILL (9) gives 137, the
      // value kill() stores.
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_code_;
    }
    // Reading while waiting keeps a talkative child from blocking on a full pipe and never
    // exiting.
    readSome(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

void ChildProcess::kill() {
  // Once the child is reaped its process id may be reused, so no signal is sent after that.
  if (pid_ > 0 && !exit_code_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exit_code_ = 137;
  }
}

std::vector<std::string> ChildProcess::messages() const {
  std::vector<std::string> out;
  for (const std::string& l : lines_) out.push_back(l.size() >= 20 ? l.substr(20) : l);
  return out;
}

}  // namespace zentrik::testing
