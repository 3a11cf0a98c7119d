/*
 * Turns a file on disk into an HTTP response, honouring conditional and Range headers. A path
 * given relative to a base directory is first resolved and checked to lie inside it, then served
 * like a direct path. Serving looks for an in-memory copy matching the file's current stat data;
 * failing that it opens the file, tries to read it into the shared cache, and otherwise hands the
 * open descriptor to the response. Both routes end in the same answer-building step, so headers
 * and ranges come out the same whichever source supplies the bytes. The cache is process-wide and
 * guarded by a mutex.
 */
#include "platform/http/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/http/http_date.h"

namespace zentrik::platform::http {
namespace {

// A span already clipped to the file: parseRange only emits entries with length at least 1 and
// start + length no greater than the size.
struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};

// nullopt: no usable Range header (absent or malformed: RFC 9110 says ignore it).
// An empty vector: every range lies outside the file.
std::optional<std::vector<ByteRange>> parseRange(std::string_view header, std::uint64_t size) {
  constexpr std::string_view kPrefix = "bytes=";
  if (header.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  header.remove_prefix(kPrefix.size());
  std::vector<ByteRange> out;
  // Tells a header with no range at all, such as "bytes=,", from one whose ranges all miss the
  // file: the first gives nullopt, the second an empty vector.
  bool any = false;
  while (!header.empty()) {
    std::size_t comma = header.find(',');
    std::string_view spec = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    while (!spec.empty() && (spec.front() == ' ' || spec.front() == '\t')) spec.remove_prefix(1);
    while (!spec.empty() && (spec.back() == ' ' || spec.back() == '\t')) spec.remove_suffix(1);
    if (spec.empty()) continue;
    std::size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    std::string_view first = spec.substr(0, dash);
    std::string_view last = spec.substr(dash + 1);
    // Digits are checked first because the whole text must be a plain unsigned number. A value too
    // large for 64 bits fails in from_chars, and the caller then ignores the entire header.
    auto number = [](std::string_view s, std::uint64_t& v) {
      if (s.empty()) return false;
      for (char c : s)
        if (c < '0' || c > '9') return false;
      auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
      return ec == std::errc() && p == s.data() + s.size();
    };
    any = true;
    // Suffix form, the last N bytes: for size 1000, "-200" gives start 800 and length 200, while
    // "-5000" is cut to the whole file. "-0" adds nothing, so alone it leads to a 416.
    if (first.empty()) {
      std::uint64_t suffix = 0;
      if (!number(last, suffix)) return std::nullopt;
      if (suffix == 0 || size == 0) continue;
      if (suffix > size) suffix = size;
      out.push_back({size - suffix, suffix});
      continue;
    }
    std::uint64_t start = 0;
    if (!number(first, start)) return std::nullopt;
    std::uint64_t end = 0;
    if (last.empty()) {
      end = size == 0 ? 0 : size - 1;
    } else {
      if (!number(last, end) || end < start) return std::nullopt;
      // Both ends are inclusive, so the last valid position is size - 1: for size 1000, "900-4000"
      // becomes 900 to 999, length 100.
      if (size > 0 && end >= size) end = size - 1;
    }
    // Must come before the subtraction below: clipping may have put end below start, and the
    // unsigned length would wrap.
    if (start >= size) continue;
    out.push_back({start, end - start + 1});
  }
  if (!any) return std::nullopt;
  return out;
}

// Owns a descriptor and closes it on scope exit unless release() has handed it on; -1 marks it as
// empty.
struct FdGuard {
  int fd;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

// Maps a failed open or fstat to a status. Paths that cannot name a file become 404, refused
// access 403, and the rest, such as running out of descriptors, 500.
Response errnoResponse(int err) {
  if (err == EACCES || err == EPERM) return plainTextError(403, "403 Forbidden");
  if (err == ENOENT || err == ENOTDIR || err == ELOOP || err == ENAMETOOLONG)
    return notFoundResponse();
  return plainTextError(500, "500 Internal Server Error");
}

}  // namespace

std::string_view contentTypeForPath(std::string_view path) {
  std::size_t slash = path.find_last_of('/');
  std::size_t dot = path.find_last_of('.');
  // The dot must belong to the last component: "a.d/readme" has no extension, though the path
  // contains a dot.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string ext(path.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  struct Type {
    std::string_view ext, type;
  };
  static constexpr Type kTypes[] = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"json", "application/json"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},
      {"txt", "text/plain; charset=utf-8"},
      {"xml", "text/xml; charset=utf-8"},
      {"pdf", "application/pdf"},
      {"wasm", "application/wasm"},
      {"avif", "image/avif"},
      {"bmp", "image/bmp"},
  };
  for (const Type& t : kTypes)
    if (t.ext == ext) return t.type;
  return "application/octet-stream";
}

namespace {

// What tells one version of a file from another: a rewrite changes the times (and mostly the
// size), a replacement by rename the inode, a change of mode the status time.
struct FileVersion {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};

  explicit FileVersion(const struct stat& st)
      : dev(st.st_dev), ino(st.st_ino), size(st.st_size), mtime(st.st_mtim), ctime(st.st_ctim) {}
  // Compared field by field because timespec is a C struct without an equality operator.
  // Nanoseconds count, so two rewrites within the same second can still differ.
  bool operator==(const FileVersion& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

// The bytes of small files served before, by path, each with the version they were read from. A
// request still looks the file up (one stat, on the worker that serves it) and uses the copy only
// while the file is that same version; otherwise it reads the file anew.
class SmallFileCache {
 public:
  static constexpr off_t kMaxFileBytes = 64 * 1024;
  // With the size limit above, the cache holds at most 32 * 64 KiB = 2 MiB of file contents.
  static constexpr std::size_t kMaxFiles = 32;

  std::shared_ptr<const std::string> find(const std::string& path, const FileVersion& version) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = files_.find(path);
    if (it == files_.end() || !(it->second.version == version)) return nullptr;
    // Sharing ownership lets a caller go on reading these bytes after the lock is released, even
    // if another thread replaces the entry meanwhile.
    return it->second.bytes;
  }

  void store(const std::string& path, const FileVersion& version,
             std::shared_ptr<const std::string> bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = files_.find(path);
    if (it != files_.end()) {
      // A known path is refreshed even when the cache is full; a new path is added only while
      // there is room, and nothing is evicted. Entry has no default constructor, as FileVersion
      // has none, so operator[] cannot be used here.
      it->second = Entry{version, std::move(bytes)};
    } else if (files_.size() < kMaxFiles) {
      files_.emplace(path, Entry{version, std::move(bytes)});
    }
  }

 private:
  struct Entry {
    FileVersion version;
    std::shared_ptr<const std::string> bytes;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> files_;
};

// The function-local static is built once, on first use, even when several threads arrive
// together.
SmallFileCache& smallFiles() {
  static SmallFileCache cache;
  return cache;
}

// The whole of a small regular file, read through `fd` whose status is `st`; null when it is
// larger than the cache keeps or changed while being read.
std::shared_ptr<const std::string> readSmallFile(int fd, const struct stat& st) {
  if (st.st_size > SmallFileCache::kMaxFileBytes) return nullptr;
  auto bytes = std::make_shared<std::string>(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < bytes->size()) {
    // pread leaves the descriptor's offset alone, so after a failed attempt the same descriptor
    // can still back the response. Zero here means the file became shorter than st says.
    ssize_t n = ::pread(fd, bytes->data() + got, bytes->size() - got, static_cast<off_t>(got));
    if (n <= 0) return nullptr;
    got += static_cast<std::size_t>(n);
  }
  struct stat after {};
  // Bytes are returned only if the status is unchanged after the read, so a mix of old and new
  // contents is not cached under the old version.
  if (::fstat(fd, &after) != 0 || !(FileVersion(after) == FileVersion(st))) return nullptr;
  return bytes;
}

// The answer for a regular file of `st`, its bytes from memory (`bytes`) or else through `fd`.
Response answerFile(const Request& req, const std::filesystem::path& file, const struct stat& st,
                    const std::shared_ptr<const std::string>& bytes, FdGuard* fd) {
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::time_t mtime = st.st_mtim.tv_sec;
  const std::string last_modified = formatHttpDate(mtime);
  const bool get_or_head = req.method() == "GET" || req.method() == "HEAD";

  if (auto ius = req.headers().get("If-Unmodified-Since")) {
    if (auto t = parseHttpDate(*ius); t && mtime > *t) return emptyResponse(412);
  }
  // If-None-Match takes precedence over If-Modified-Since, so its mere presence disables the date
  // check. HTTP dates carry whole seconds, hence the comparison on tv_sec alone.
  if (get_or_head && !req.headers().has("If-None-Match")) {
    if (auto ims = req.headers().get("If-Modified-Since")) {
      if (auto t = parseHttpDate(*ims); t && mtime <= *t) {
        Response r = emptyResponse(304);
        r.headers.add("Last-Modified", last_modified);
        return r;
      }
    }
  }

  Response r;
  r.headers.add("Accept-Ranges", "bytes");
  r.headers.add("Content-Type", contentTypeForPath(file.native()));
  r.headers.add("Last-Modified", last_modified);

  std::optional<std::vector<ByteRange>> ranges;
  if (auto range = req.headers().get("Range"); range && get_or_head) {
    bool honour = true;
    if (auto if_range = req.headers().get("If-Range")) {
      auto t = parseHttpDate(*if_range);
      // The date must match exactly. A different or unparsable value drops the Range, and the
      // client gets the whole file instead of a piece that may not fit what it holds.
      honour = t && *t == mtime;
    }
    if (honour) ranges = parseRange(*range, size);
  }
  if (ranges && ranges->empty()) {
    Response bad = plainTextError(416, "invalid range: failed to overlap");
    bad.headers.add("Content-Range", "bytes */" + std::to_string(size));
    return bad;
  }
  ByteRange part{0, size};
  // Only a single range yields a 206; several ranges are answered with the complete file and
  // status 200. Bytes 800 to 999 of 1000 are reported as "bytes 800-999/1000".
  if (ranges && ranges->size() == 1) {
    part = ranges->front();
    r.status = 206;
    r.headers.add("Content-Range", "bytes " + std::to_string(part.start) + "-" +
                                       std::to_string(part.start + part.length - 1) + "/" +
                                       std::to_string(size));
  }
  if (bytes) {
    r.body.assign(*bytes, static_cast<std::size_t>(part.start),
                  static_cast<std::size_t>(part.length));
  } else {
    // Ownership of the descriptor passes to the body here; on the earlier returns the caller's
    // guard still closes it. fd may be null only when bytes is set.
    r.file = std::make_shared<FileBody>(fd->release(), part.start, part.length);
  }
  return r;
}

}  // namespace

Response serveFile(const Request& req, const std::filesystem::path& file) {
  SmallFileCache& cache = smallFiles();
  struct stat st {};
  // A copy read before serves the file as long as it has not changed since.
  if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    if (auto bytes = cache.find(file.native(), FileVersion(st)))
      return answerFile(req, file, st, bytes, nullptr);
  }
  // O_NONBLOCK keeps a FIFO planted under the directory from hanging the thread.
  int raw_fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (raw_fd < 0) return errnoResponse(errno);
  FdGuard fd{raw_fd};
  // Refreshes st from the open descriptor, since the path may have come to name another file after
  // the stat above. Length, dates and cache version then describe the file actually opened.
  if (::fstat(fd.fd, &st) != 0) return errnoResponse(errno);
  // Opening a directory read-only succeeds, so directories are turned into a 404 here.
  if (!S_ISREG(st.st_mode)) return notFoundResponse();
  std::shared_ptr<const std::string> bytes = readSmallFile(fd.fd, st);
  if (bytes) cache.store(file.native(), FileVersion(st), bytes);
  return answerFile(req, file, st, bytes, &fd);
}

Response serveFileUnder(const Request& req, const std::filesystem::path& base_dir,
                        std::string_view relative) {
  namespace fs = std::filesystem;
  // The system calls take C strings, which would end at an embedded NUL and name a different file
  // than the one requested.
  if (relative.find('\0') != std::string_view::npos) return notFoundResponse();
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  std::error_code ec;
  const fs::path base = fs::canonical(base_dir, ec);
  if (ec) return notFoundResponse();
  // Joining with an absolute path would discard the base, which is why leading slashes are
  // stripped first. Normalizing folds ".." textually: "/srv/up" with "../x" becomes "/srv/x",
  // which the comparison below rejects.
  const fs::path joined = (base / fs::path(std::string(relative))).lexically_normal();
  // Resolves symbolic links, so a link leading out of the base is judged by where it points. It
  // also fails, giving 404, when the file does not exist.
  const fs::path target = fs::canonical(joined, ec);
  if (ec) return notFoundResponse();
  // Compare whole components: "/srv/up" must not admit "/srv/uploads-old/x".
  auto [b, t] = std::mismatch(base.begin(), base.end(), target.begin(), target.end());
  // The base must be used up entirely and the target must have something left; a target equal to
  // the base is the directory itself.
  if (b != base.end() || t == target.end()) return notFoundResponse();
  return serveFile(req, target);
}

}  // namespace zentrik::platform::http
