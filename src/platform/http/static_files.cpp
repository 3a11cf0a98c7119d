/*
 * Turns a file on disk into an HTTP response with date conditions and byte ranges. A relative path
 * is first resolved and confined to its base directory; the file is then opened, and type, size
 * and date are taken from the open descriptor, so they describe the very file that is sent.
 * Conditions are decided before ranges. The contents are not read here: a successful response
 * carries the descriptor with an offset and a length.
 */
#include "platform/http/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/http_date.h"

namespace zentrik::platform::http {
namespace {

// In what parseRange() returns, length is at least 1 and start + length does not pass the file
// size, so the last byte, start + length - 1, cannot wrap.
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
  bool any = false;
  while (!header.empty()) {
    std::size_t comma = header.find(',');
    std::string_view spec = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    while (!spec.empty() && (spec.front() == ' ' || spec.front() == '\t')) spec.remove_prefix(1);
    while (!spec.empty() && (spec.back() == ' ' || spec.back() == '\t')) spec.remove_suffix(1);
    // Empty list items, as in "bytes=0-1,,5-6", are skipped. A header with nothing but such items
    // leaves any false and counts as absent.
    if (spec.empty()) continue;
    std::size_t dash = spec.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    std::string_view first = spec.substr(0, dash);
    std::string_view last = spec.substr(dash + 1);
    // Accepts digits only; a number too large for 64 bits fails as well and makes the whole header
    // malformed.
    auto number = [](std::string_view s, std::uint64_t& v) {
      if (s.empty()) return false;
      for (char c : s)
        if (c < '0' || c > '9') return false;
      auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
      return ec == std::errc() && p == s.data() + s.size();
    };
    // Remembers that a range was given even if it is dropped below, which separates an empty
    // result, answered 416, from no header at all.
    any = true;
    // A suffix counts from the end: "-500" of 2000 bytes gives start 1500 and length 500. Of a
    // 300-byte file it is cut to 300, the whole file.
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
    // Both ends are inclusive. With 2000 bytes, "1500-" and "1500-9999" both end at 1999 and give
    // length 500.
    if (last.empty()) {
      end = size == 0 ? 0 : size - 1;
    } else {
      if (!number(last, end) || end < start) return std::nullopt;
      if (size > 0 && end >= size) end = size - 1;
    }
    // Also drops any start in an empty file, so the end computed for size 0 is not used.
    if (start >= size) continue;
    out.push_back({start, end - start + 1});
  }
  if (!any) return std::nullopt;
  return out;
}

// Closes the descriptor on every early return. release() leaves -1 behind, so the destructor then
// does nothing.
struct FdGuard {
  int fd;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

// Paths that cannot lead to a file are reported as not found, including link loops and names that
// are too long. Anything else, such as running out of descriptors, is a server error.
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
  // A dot before the last slash belongs to a directory: "a.d/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string ext(path.substr(dot + 1));
  // Lower-cases ASCII letters regardless of locale, so "PHOTO.JPG" finds "jpg". The views returned
  // point at static text and stay valid.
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

Response serveFile(const Request& req, const std::filesystem::path& file) {
  // O_NONBLOCK keeps a FIFO planted under the directory from hanging the thread.
  int raw_fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (raw_fd < 0) return errnoResponse(errno);
  FdGuard fd{raw_fd};
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) return errnoResponse(errno);
  // Directories, FIFOs and devices open without error but are not served.
  if (!S_ISREG(st.st_mode)) return notFoundResponse();
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::time_t mtime = st.st_mtim.tv_sec;
  const std::string last_modified = formatHttpDate(mtime);
  const bool get_or_head = req.method() == "GET" || req.method() == "HEAD";

  // Applies to any method. A date that does not parse is ignored, and times compare in whole
  // seconds, the precision of an HTTP date.
  if (auto ius = req.headers().get("If-Unmodified-Since")) {
    if (auto t = parseHttpDate(*ius); t && mtime > *t) return emptyResponse(412);
  }
  // If-None-Match takes precedence over the date. No entity tags are compared here, so its
  // presence leads to a full answer.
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
    // The range counts only if the date equals the file's exactly. An entity tag does not parse as
    // a date, so it yields the whole file instead of a part of a possibly different version.
    if (auto if_range = req.headers().get("If-Range")) {
      auto t = parseHttpDate(*if_range);
      honour = t && *t == mtime;
    }
    if (honour) ranges = parseRange(*range, size);
  }
  if (ranges && ranges->empty()) {
    Response bad = plainTextError(416, "invalid range: failed to overlap");
    bad.headers.add("Content-Range", "bytes */" + std::to_string(size));
    return bad;
  }
  // Only a single range gets a partial answer; with two or more, the whole file is sent, which
  // avoids a multipart body. Start 1500 and length 500 of 2000 read "bytes 1500-1999/2000".
  if (ranges && ranges->size() == 1) {
    const ByteRange& br = ranges->front();
    r.status = 206;
    r.headers.add("Content-Range", "bytes " + std::to_string(br.start) + "-" +
                                       std::to_string(br.start + br.length - 1) + "/" +
                                       std::to_string(size));
    r.file = std::make_shared<FileBody>(fd.release(), br.start, br.length);
    return r;
  }
  r.file = std::make_shared<FileBody>(fd.release(), 0, size);
  return r;
}

Response serveFileUnder(const Request& req, const std::filesystem::path& base_dir,
                        std::string_view relative) {
  namespace fs = std::filesystem;
  // The system call would end the path at a NUL and open a different name from the one checked.
  if (relative.find('\0') != std::string_view::npos) return notFoundResponse();
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  std::error_code ec;
  const fs::path base = fs::canonical(base_dir, ec);
  if (ec) return notFoundResponse();
  // Joining with an absolute path would discard the base, hence the slashes stripped above. Dot
  // segments are folded here, before links are followed.
  const fs::path joined = (base / fs::path(std::string(relative))).lexically_normal();
  // Resolves symbolic links, so a link inside the base is judged by where it leads; a missing file
  // fails here.
  const fs::path target = fs::canonical(joined, ec);
  if (ec) return notFoundResponse();
  // Compare whole components: "/srv/up" must not admit "/srv/uploads-old/x".
  auto [b, t] = std::mismatch(base.begin(), base.end(), target.begin(), target.end());
  // The base must be used up completely and something must remain. For base "/srv/up" and target
  // "/srv/up/a.png", b is at its end and t is at "a.png"; the base directory itself leaves nothing
  // and is refused.
  if (b != base.end() || t == target.end()) return notFoundResponse();
  return serveFile(req, target);
}

}  // namespace zentrik::platform::http
