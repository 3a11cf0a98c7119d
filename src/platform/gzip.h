#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace zentrik::platform {

// True when `data` starts with the gzip signature 0x1F 0x8B.
bool looksGzipped(std::string_view data);

// Decompresses a gzip stream (one member or several in a row). Fails on a bad header, corrupt or
// cut-off data, or bytes after the last member that are not another member. Output beyond
// `max_output` bytes is not produced: the result is then the first `max_output` bytes, so a small
// compressed body cannot make the server hold gigabytes.
Result<std::string> gunzip(std::string_view data, size_t max_output);

}  // namespace zentrik::platform
