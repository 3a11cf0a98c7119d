#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace zentrik::wishlist {

// Wish pictures on disk: "<uploads>/wishlist/<user id>/<file>", shown to clients as
// "/uploads/wishlist/<user id>/<file>". Every name below is made by the server from ids and random
// bytes; nothing a client sends becomes part of a path.

// The directory of the pictures a user uploaded or copied.
std::filesystem::path pictureDirectory(const std::filesystem::path& uploads, int64_t user_id);

// "/uploads/wishlist/<user id>/<file name>", the form `image_path` stores.
std::string storedImagePath(int64_t user_id, std::string_view file_name);

// "<wish id>_<hex>.jpg" for an upload; "<copy id>_<hex><extension>" for a copied picture.
std::string uploadFileName(int64_t wish_id, std::string_view random_hex);
std::string copyFileName(int64_t copy_id, std::string_view random_hex, std::string_view extension);

// 16 lower-case hex digits of 8 bytes from the secure random source.
platform::Result<std::string> randomFileToken();

// A stored image path without a leading "/uploads/" and without anything from the first "?" on.
std::string cleanImagePath(std::string_view image_path);

// The extension of a cleaned path: from its last "." after the last "/" to the end, "."
// included; empty when there is none.
std::string pathExtension(std::string_view clean_path);

// The file a cleaned path names: joined to the uploads directory with "." and ".." folded and
// doubled separators collapsed. nullopt when the result is not strictly inside the uploads
// directory (a stored path is never trusted to stay there on its own).
std::optional<std::filesystem::path> fileBehindImagePath(const std::filesystem::path& uploads,
                                                         std::string_view clean_path);

// Whether `file` resolves (through symbolic links) to a file strictly inside `uploads`.
bool resolvesInside(const std::filesystem::path& uploads, const std::filesystem::path& file);

// Creates `dir` and its missing parents with mode 0755 (before the file-mode mask). Errors read
// "mkdir <path>: <reason>".
platform::Status makePictureDirectory(const std::filesystem::path& dir);

// The file operation of a picture write or copy that failed: opening the source, creating the
// target, or moving the bytes (a read, a write or the closing of the target).
enum class PictureFileStep { kOpenSource, kCreate, kTransfer };

struct PictureFileError {
  PictureFileStep step = PictureFileStep::kTransfer;
  std::string message;
};
using PictureFileStatus = platform::Result<void, PictureFileError>;

// Creates or truncates `path` for writing with mode 0666 (before the mask) and writes `bytes`.
// Errors: kCreate "open <path>: <reason>", kTransfer "write <path>: <reason>" (the partly
// written file is removed, so no cut-off picture lies around under a valid name).
PictureFileStatus writePictureFile(const std::filesystem::path& path, std::string_view bytes);

// Copies every byte of `from` into `to` (created or truncated, mode 0666 before the mask).
// Errors: kOpenSource "open <from>: <reason>", kCreate "open <to>: <reason>", kTransfer
// "read <from>: <reason>" or "write <to>: <reason>". A partly written `to` is removed.
PictureFileStatus copyPictureFile(const std::filesystem::path& from,
                                  const std::filesystem::path& to);

}  // namespace zentrik::wishlist
