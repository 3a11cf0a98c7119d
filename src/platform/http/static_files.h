#pragma once

#include <filesystem>
#include <string_view>

#include "platform/http/request.h"
#include "platform/http/response.h"

namespace zentrik::platform::http {

// Content type from the file name's extension (case-insensitive); "application/octet-stream"
// for anything unknown.
std::string_view contentTypeForPath(std::string_view path);

// Serves one file: its bytes with a content type from the extension, "Last-Modified",
// "Accept-Ranges", If-Modified-Since / If-Unmodified-Since, a single byte range (206, or 416
// when unsatisfiable; several ranges get the whole file) and If-Range by date. A missing file
// or a directory answers the plain-text 404, an unreadable one 403.
Response serveFile(const Request& req, const std::filesystem::path& file);

// Serves `relative` inside `base_dir`. Anything that resolves outside the directory (through
// "..", an absolute part or a symbolic link), the directory itself and missing files answer 404.
Response serveFileUnder(const Request& req, const std::filesystem::path& base_dir,
                        std::string_view relative);

}  // namespace zentrik::platform::http
