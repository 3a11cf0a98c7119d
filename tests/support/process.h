#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zentrik::testing {

// A child process with its standard error read line by line (the server logs there).
class ChildProcess {
 public:
  // `env` replaces the environment entirely (pass what the child needs).
  ChildProcess(const std::string& program, const std::map<std::string, std::string>& env,
               const std::string& cwd);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Reads lines until one contains `needle` (true) or the time runs out / the child ends (false).
  bool waitForLine(const std::string& needle, std::chrono::milliseconds timeout);
  // Waits for the exit; nullopt when it did not end in time.
  std::optional<int> waitExit(std::chrono::milliseconds timeout);
  void kill();

  const std::vector<std::string>& lines() const { return lines_; }
  // The lines without their "YYYY/MM/DD HH:MM:SS " prefix.
  std::vector<std::string> messages() const;

 private:
  bool readSome(std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int fd_ = -1;
  std::string partial_;
  std::vector<std::string> lines_;
  std::optional<int> exit_code_;
};

}  // namespace zentrik::testing
