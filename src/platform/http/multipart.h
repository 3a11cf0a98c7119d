#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace zentrik::platform::http {

struct FormFile {
  std::string field_name;
  // The file name the client gave, without any directory part (never usable as a path as is).
  std::string filename;
  std::string content_type;  // the part's Content-Type, empty when it sent none
  std::string data;
};

struct MultipartForm {
  std::vector<std::pair<std::string, std::string>> fields;  // in the order sent
  std::vector<FormFile> files;

  // First value of a plain field, or nothing.
  std::optional<std::string_view> value(std::string_view name) const;
  // First file sent under that field name, or nullptr.
  const FormFile* file(std::string_view name) const;
};

// The boundary parameter of a "multipart/form-data" Content-Type.
Result<std::string> multipartBoundary(std::string_view content_type);

// Reads a multipart/form-data body. A part with a filename parameter is a file, one without is a
// field, one without a name is skipped. Any malformed input gives an error value.
Result<MultipartForm> parseMultipartForm(std::string_view content_type, std::string_view body);

}  // namespace zentrik::platform::http
