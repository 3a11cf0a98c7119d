/*
 * Builds the names of wish pictures, turns stored paths back into files and does the reading and
 * writing with POSIX calls. A stored path goes through cleanImagePath and then
 * fileBehindImagePath, which checks it as text; resolvesInside adds the check that follows
 * symbolic links and needs an existing file. Writing and copying share createFile, writeAll and
 * finishFile, in that order, so a target that fails midway is closed and unlinked in one place. No
 * state is kept between calls.
 */
#include "wishlist/wish_pictures.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/crypto/encoding.h"
#include "platform/crypto/random.h"

namespace zentrik::wishlist {
namespace {

namespace fs = std::filesystem;
using platform::Error;
using platform::Result;
using platform::Status;

constexpr std::string_view kUploadsPrefix = "/uploads/";
constexpr mode_t kDirectoryMode = 0755;
constexpr mode_t kFileMode = 0666;

// The error number is a parameter so that callers can capture errno before another call overwrites
// it.
Error systemError(std::string_view op, const fs::path& path, int err) {
  return platform::errorf("{} {}: {}", op, path.string(), std::strerror(err));
}

PictureFileError fileError(PictureFileStep step, std::string_view op, const fs::path& path,
                           int err) {
  return PictureFileError{step, systemError(op, path, err).message};
}

// "a/b/../c/" as "a/c": folded the way a path join cleans it, without a trailing separator.
fs::path normalized(const fs::path& p) {
  // lexically_normal keeps a trailing separator as an empty last component, which would break the
  // component comparison in strictlyInside. parent_path drops it; the root itself is left alone.
  fs::path out = p.lexically_normal();
  if (!out.empty() && out.filename().empty() && out != out.root_path()) out = out.parent_path();
  return out;
}

// Whether `inner` lies strictly below `outer`, compared by whole components ("/srv/up" does not
// hold "/srv/uploads-old/x").
bool strictlyInside(const fs::path& outer, const fs::path& inner) {
  // `outer` must be used up while `inner` still has components. "/srv/up" against "/srv/up/a.jpg"
  // stops at "a.jpg" and passes; two equal paths end together and fail.
  auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return o == outer.end() && i != inner.end();
}

// write may take fewer bytes than offered, so the loop drops what was taken and offers the rest:
// 10 bytes with 4 taken leaves 6. An interrupted call is repeated.
PictureFileStatus writeAll(int fd, std::string_view bytes, const fs::path& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 sets no errno, so it is reported as EIO; going on instead could loop forever.
    if (n <= 0) return fileError(PictureFileStep::kTransfer, "write", path, n < 0 ? errno : EIO);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// On success the caller owns the descriptor and must pass it to finishFile. An existing file is
// emptied at once.
platform::Result<int, PictureFileError> createFile(const fs::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
  if (fd < 0) return fileError(PictureFileStep::kCreate, "open", path, errno);
  return fd;
}

// Closes the file, removing it when the writing failed (or the close itself does).
PictureFileStatus finishFile(int fd, const fs::path& path, PictureFileStatus written) {
  // close stands first in the condition so that it runs in every case. Its error is recorded only
  // when the writing succeeded, which keeps the first failure as the reported one.
  if (::close(fd) != 0 && written) {
    written = fileError(PictureFileStep::kTransfer, "close", path, errno);
  }
  if (!written) ::unlink(path.c_str());
  return written;
}

}  // namespace

fs::path pictureDirectory(const fs::path& uploads, int64_t user_id) {
  return uploads / "wishlist" / std::to_string(user_id);
}

std::string storedImagePath(int64_t user_id, std::string_view file_name) {
  return fmt::format("/uploads/wishlist/{}/{}", user_id, file_name);
}

std::string uploadFileName(int64_t wish_id, std::string_view random_hex) {
  return fmt::format("{}_{}.jpg", wish_id, random_hex);
}

// `extension` brings its own dot or is empty, as pathExtension returns it: 9, "ab" and ".png" give
// "9_ab.png".
std::string copyFileName(int64_t copy_id, std::string_view random_hex, std::string_view extension) {
  return fmt::format("{}_{}{}", copy_id, random_hex, extension);
}

Result<std::string> randomFileToken() {
  Result<std::string> bytes = platform::randomBytes(8);
  if (!bytes) return std::move(bytes).error();
  return platform::hexEncode(*bytes);
}

std::string cleanImagePath(std::string_view image_path) {
  if (image_path.substr(0, kUploadsPrefix.size()) == kUploadsPrefix) {
    image_path.remove_prefix(kUploadsPrefix.size());
  }
  // Without a "?" find gives npos, and substr then keeps the whole text.
  return std::string(image_path.substr(0, image_path.find('?')));
}

std::string pathExtension(std::string_view clean_path) {
  size_t dot = clean_path.rfind('.');
  size_t slash = clean_path.rfind('/');
  // A dot before the last slash belongs to a directory: "a.b/c" has its dot at 1 and its slash at
  // 3, so it has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "";
  return std::string(clean_path.substr(dot));
}

std::optional<fs::path> fileBehindImagePath(const fs::path& uploads, std::string_view clean_path) {
  // C calls such as unlink stop at a NUL, so the path they act on would differ from the one
  // checked here.
  if (clean_path.find('\0') != std::string_view::npos) return std::nullopt;
  // Joined as text: a leading "/" in the stored path must not make it absolute.
  const fs::path base = normalized(uploads);
  // With uploads "/srv/up", the path "wishlist/../../x" folds to "/srv/x" and gives nullopt.
  const fs::path file = normalized(fs::path(uploads.string() + "/" + std::string(clean_path)));
  if (!strictlyInside(base, file)) return std::nullopt;
  return file;
}

// Both sides are resolved, so an uploads directory that is itself a link still compares correctly.
// A path that is missing or can't be resolved counts as outside.
bool resolvesInside(const fs::path& uploads, const fs::path& file) {
  std::error_code ec;
  const fs::path base = fs::canonical(uploads, ec);
  if (ec) return false;
  const fs::path target = fs::canonical(file, ec);
  if (ec) return false;
  return strictlyInside(base, target);
}

Status makePictureDirectory(const fs::path& dir) {
  fs::path partial;
  // Walks down from the top, so "/srv/up" tries "/srv" before "/srv/up" and each parent exists
  // before its child.
  for (const fs::path& part : normalized(dir)) {
    partial /= part;
    if (part == partial.root_path() || part.empty()) continue;
    if (::mkdir(partial.c_str(), kDirectoryMode) == 0) continue;
    int err = errno;
    struct stat st {};
    // An existing directory is fine, also one made by another request in the meantime; stat
    // follows links, so a link to a directory passes too. Anything else under that name is
    // reported as ENOTDIR.
    if (err == EEXIST && ::stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return systemError("mkdir", partial, err == EEXIST ? ENOTDIR : err);
  }
  return {};
}

PictureFileStatus writePictureFile(const fs::path& path, std::string_view bytes) {
  platform::Result<int, PictureFileError> fd = createFile(path);
  if (!fd) return std::move(fd).error();
  return finishFile(*fd, path, writeAll(*fd, bytes, path));
}

PictureFileStatus copyPictureFile(const fs::path& from, const fs::path& to) {
  // The source is opened first, so a missing one neither creates nor truncates the target.
  int src = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (src < 0) return fileError(PictureFileStep::kOpenSource, "open", from, errno);
  platform::Result<int, PictureFileError> dst = createFile(to);
  if (!dst) {
    ::close(src);
    return std::move(dst).error();
  }
  // Starts as success; the loop ends at the end of the source, on a read error or when writeAll
  // fails.
  PictureFileStatus copied;
  char buffer[64 * 1024];
  while (copied) {
    ssize_t n = ::read(src, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      copied = fileError(PictureFileStep::kTransfer, "read", from, errno);
      break;
    }
    if (n == 0) break;
    copied = writeAll(*dst, std::string_view(buffer, static_cast<size_t>(n)), to);
  }
  ::close(src);
  return finishFile(*dst, to, std::move(copied));
}

}  // namespace zentrik::wishlist
