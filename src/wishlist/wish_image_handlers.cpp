/*
 * Answers the upload and the removal of a wish's picture. Both handlers start with openWishRoute
 * and return its refusal before touching the body, the disk or the row. An upload then runs in one
 * direction: form, size check, decoding, scaling, directory, JPEG, file, and last the `image_path`
 * column. A removal reads the column, unlinks the file behind it and clears the column. Paths and
 * file names come from the wish_pictures functions, so the two handlers and the stored text agree
 * on one layout.
 */
#include "wishlist/wish_image_handlers.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "platform/db/pool.h"
#include "platform/http/multipart.h"
#include "platform/image.h"
#include "platform/log.h"
#include "server/config.h"
#include "server/reply.h"
#include "wishlist/wish_actions_store.h"
#include "wishlist/wish_pictures.h"
#include "wishlist/wish_route_guard.h"

namespace zentrik::wishlist {
namespace {

namespace fs = std::filesystem;
using platform::Result;
using platform::Status;
using server::sendErrorWithCORS;

constexpr uint32_t kMaxImageWidth = 1200;
constexpr int kJpegQuality = 85;

// Splits a failure in two: the log line carries the detailed reason, while the client sees only
// the fixed `reply`.
Response logged500(const std::string& log_line, std::string_view reply) {
  platform::logf("{}", log_line);
  return sendErrorWithCORS(reply, 500);
}

}  // namespace

Response wishImageTooLarge() { return sendErrorWithCORS("File too large (max 5MB)", 400); }

Response uploadWishlistImageHandler(App& app, const Request& req, server::UserId user_id) {
  WishRoute route = openWishRoute(app, req, user_id);
  if (route.refusal) return std::move(*route.refusal);
  const int64_t id = route.wish_id, uid = route.user_id;

  // Every unreadable form gets the size answer: a body cut off at the limit looks the same.
  Result<platform::http::MultipartForm> form =
      platform::http::parseMultipartForm(req.header("Content-Type"), req.body());
  if (!form) return wishImageTooLarge();
  // The limit holds for the sum of all file parts, not just "image". Parts of 3000000 and 2250000
  // bytes make 5250000, which is over 5242880, and are refused although each would fit alone.
  uint64_t file_bytes = 0;
  for (const platform::http::FormFile& f : form->files) file_bytes += f.data.size();
  if (file_bytes > kMaxUploadFileBytes) return wishImageTooLarge();

  const platform::http::FormFile* file = form->file("image");
  if (!file) return sendErrorWithCORS("Error retrieving file", 400);

  // Decoding comes before any disk work, so data that is no picture leaves neither a directory nor
  // a file behind.
  Result<platform::Image> image = platform::decodeImage(file->data);
  if (!image) return sendErrorWithCORS("Invalid image format", 400);
  platform::ImageSize target = platform::fitToWidth(image->size(), kMaxImageWidth);
  if (!(target == image->size())) {
    if (Status resized = image->resize(target); !resized) {
      return logged500(fmt::format("Error encoding image: {}", resized.error().message),
                       "Error encoding image");
    }
  }

  // The directory is the caller's, not the wish owner's: a board member's upload lands under the
  // member's own id.
  const fs::path dir = pictureDirectory(fs::path(server::uploadsDirectory()), uid);
  if (Status made = makePictureDirectory(dir); !made) {
    return logged500(fmt::format("Error creating directory: {}", made.error().message),
                     "Error creating directory");
  }
  // writePictureFile truncates an existing file, so each upload needs a new name; the random part
  // keeps two uploads for one wish apart.
  Result<std::string> token = randomFileToken();
  if (!token) {
    return logged500(fmt::format("Error creating file: {}", token.error().message),
                     "Error saving file");
  }
  const std::string file_name = uploadFileName(id, *token);

  // The JPEG is built in memory first, so a failed encoding never leaves a file to clean up.
  Result<std::string> jpeg = image->encodeJpeg(kJpegQuality);
  if (!jpeg) {
    return logged500(fmt::format("Error encoding image: {}", jpeg.error().message),
                     "Error encoding image");
  }
  if (PictureFileStatus saved = writePictureFile(dir / file_name, *jpeg); !saved) {
    // Only a file that could not be opened counts as a saving error. A failed write or close,
    // after which the file is already removed, is answered like a failed encoding.
    if (saved.error().step == PictureFileStep::kCreate) {
      return logged500(fmt::format("Error creating file: {}", saved.error().message),
                       "Error saving file");
    }
    return logged500(fmt::format("Error encoding image: {}", saved.error().message),
                     "Error encoding image");
  }

  const std::string image_path = storedImagePath(uid, file_name);
  // The row changes only once the file is written and closed, so any earlier failure leaves the
  // wish with its previous picture.
  Status updated =
      app.DB->exec([&](pqxx::nontransaction& tx) { return updateImagePath(tx, id, image_path); });
  if (!updated) {
    return logged500(fmt::format("Error updating database: {}", updated.error().message),
                     "Error updating database");
  }
  platform::Json out = {{"image_url", image_path}};
  return server::jsonWithCORS(200, out);
}

Response deleteWishlistImageHandler(App& app, const Request& req, server::UserId user_id) {
  WishRoute route = openWishRoute(app, req, user_id);
  if (route.refusal) return std::move(*route.refusal);
  const int64_t id = route.wish_id;

  // The path has to be read before the column is cleared, as nothing else here names the file.
  Result<std::optional<std::string>> image_path =
      app.DB->exec([&](pqxx::nontransaction& tx) { return selectImagePath(tx, id); });
  if (!image_path) {
    return logged500(fmt::format("Error getting image path: {}", image_path.error().message),
                     "Error getting image path");
  }
  // A null or empty path means there is no file to unlink; the request still clears the column and
  // succeeds.
  if (*image_path && !(*image_path)->empty()) {
    const fs::path uploads = fs::path(server::uploadsDirectory());
    std::optional<fs::path> file = fileBehindImagePath(uploads, cleanImagePath(**image_path));
    if (!file) {
      // Only files inside the uploads directory are ever removed, whatever the row says.
      platform::logf("Error deleting image file: {} lies outside the uploads directory",
                     **image_path);
    } else if (::unlink(file->c_str()) != 0 && errno != ENOENT) {
      // A failed unlink is logged and does not stop the request. ENOENT is not even logged, since
      // the file is already gone.
      platform::logf("Error deleting image file: unlink {}: {}", file->string(),
                     std::strerror(errno));
    }
  }

  // Runs whatever happened to the file, so the wish loses its picture even when the path was
  // rejected or the unlink failed.
  Status cleared =
      app.DB->exec([&](pqxx::nontransaction& tx) { return updateImagePath(tx, id, std::nullopt); });
  if (!cleared) {
    return logged500(fmt::format("Error updating database: {}", cleared.error().message),
                     "Error updating database");
  }
  platform::Json out = {{"message", "Image deleted successfully"}, {"success", true}};
  return server::jsonWithCORS(200, out);
}

}  // namespace zentrik::wishlist
