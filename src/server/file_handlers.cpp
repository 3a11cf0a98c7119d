/*
 * Serves the administration page and uploaded files from disk through the static-file functions of
 * platform::http.
 */
#include "server/file_handlers.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "core/config.h"
#include "platform/http/static_files.h"

namespace zentrik::server {
namespace {

namespace fs = std::filesystem;

// A missing file sets ec just as an unreadable one does, so both make adminHandler go on to the
// next candidate.
bool statable(const fs::path& p) {
  std::error_code ec;
  (void)fs::status(p, ec);
  return !ec;
}

// On Linux this link names the running binary; when it cannot be read, the empty path leaves that
// candidate out.
fs::path executableDir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
}

}  // namespace

platform::http::Response adminHandler(core::App&, const platform::http::Request& req) {
  std::vector<fs::path> candidates = {"admin.html", fs::path("zentrik-backend") / "admin.html"};
  // The binary's directory, looked up once rather than on every request.
  static const fs::path kExecutableDir = executableDir();
  if (!kExecutableDir.empty()) candidates.push_back(kExecutableDir / "admin.html");
  for (const fs::path& candidate : candidates) {
    if (statable(candidate)) return platform::http::serveFile(req, candidate);
  }
  // With no candidate found, serveFile still gets a path, so the answer for a missing page is its
  // own.
  return platform::http::serveFile(req, "admin.html");
}

platform::http::Response uploadedFileHandler(const platform::http::Request& req) {
  fs::path base = core::uploadsDirectory();
  return platform::http::serveFileUnder(req, base, req.pathVar("path"));
}

}  // namespace zentrik::server
