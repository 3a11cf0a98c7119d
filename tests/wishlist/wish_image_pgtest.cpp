/*
 * Sends wish picture uploads and deletions through the image route and checks the HTTP answer, the
 * database row and the files on disk together. A test typically creates a wish, wraps encoded
 * bytes from picture() in a multipart body with form(), and sends it with upload() straight to the
 * API object; the last test writes raw requests to a real socket instead. imagePath() then reads
 * the row, and storedSize() or fileOf() follows that path into the uploads directory. The fixture
 * points UPLOADS_DIR at a fresh directory for each test, so files never carry over between tests.
 */
#include <Magick++.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include "platform/http/server.h"
#include "platform/image.h"
#include "support/wire.h"
#include "wishlist/wish_pictures_fixture.h"

namespace zentrik::wishlist {
namespace {

namespace fs = std::filesystem;
using testing::roundTrip;
using testing::WireAnswer;

constexpr const char* kBoundary = "zentrikFormBoundary7MA4YWxk";

// Encodes a solid-colour image in memory. The format has to be set before write(), because a blob
// has no file name from which Magick++ could infer it. The string is built with an explicit length
// since encoded pictures contain zero bytes.
std::string picture(const std::string& format, uint32_t width, uint32_t height) {
  platform::initializeImageLibrary();
  Magick::Image image(Magick::Geometry(width, height), Magick::Color("#30a060"));
  image.magick(format);
  Magick::Blob blob;
  image.write(&blob);
  return std::string(static_cast<const char*>(blob.data()), blob.length());
}

// Builds a complete body with a single file part. The line breaks must be CRLF, and the last
// boundary needs its trailing "--", or the form counts as unfinished. The filename attribute is
// what makes the part a file rather than a plain value.
std::string form(const std::string& field, const std::string& data,
                 const std::string& filename = "photo.png") {
  return std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + field +
         "\"; filename=\"" + filename + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
         data + "\r\n--" + kBoundary + "--\r\n";
}

// The boundary announced here must be the one form() writes, otherwise the body cannot be split
// into parts.
const std::string kFormType = std::string("multipart/form-data; boundary=") + kBoundary;

class WishImageTest : public WishPicturesRoutesTest {
 protected:
  // Authenticates as the given user, who need not own the wish. Passing another content type lets
  // a test send a body that does not match its header.
  platform::http::Response upload(int64_t user, int64_t wish_id, const std::string& body,
                                  const std::string& content_type = kFormType) {
    return api_.call(
        "POST", "/api/wishlist/" + std::to_string(wish_id) + "/image", body,
        {{"Authorization", "Bearer " + api_.tokenFor(user)}, {"Content-Type", content_type}});
  }

  // The stored picture's size, read back from its file.
  std::optional<platform::ImageSize> storedSize(const std::string& image_path) {
    // Takes a path without a "?t=" suffix, because fileOf() only strips the "/uploads/" prefix. A
    // file that is not JPEG is reported but still decoded; undecodable bytes give nullopt, which
    // equals no expected size.
    std::string bytes = readFile(fileOf(image_path));
    EXPECT_EQ(platform::sniffImageFormat(bytes), platform::ImageFormat::kJpeg) << image_path;
    platform::Result<platform::Image> image = platform::decodeImage(bytes);
    if (!image) return std::nullopt;
    return image->size();
  }
};

TEST_F(WishImageTest, UploadsAreStoredAsJpegNoWiderThan1200) {
  struct Case {
    std::string format;
    uint32_t width, height;
    platform::ImageSize stored;
  };
  // Wider pictures shrink to 1200 with the height in proportion: 2400x1000 is halved to 1200x500,
  // and 1500x300 is scaled by 0.8 to 1200x240. For 1201x1 the scaled height is just under 1 and
  // must come out as 1, not 0. Pictures of 1200 or less keep their size and are not enlarged.
  const Case cases[] = {
      {"PNG", 2400, 1000, {1200, 500}}, {"PNG", 1200, 700, {1200, 700}},
      {"GIF", 1201, 1, {1200, 1}},      {"JPEG", 640, 480, {640, 480}},
      {"BMP", 30, 20, {30, 20}},        {"TIFF", 1500, 300, {1200, 240}},
  };
  for (const Case& c : cases) {
    const int64_t w = wish("Lamp", alice_);
    auto res = upload(alice_, w, form("image", picture(c.format, c.width, c.height)));
    ASSERT_EQ(res.status, 200) << c.format << ": " << testing::bodyText(res);
    EXPECT_EQ(res.headers.value("Access-Control-Allow-Origin"), "*");
    platform::OrderedJson body = json(res);
    ASSERT_TRUE(body.contains("image_url")) << testing::bodyText(res);
    const std::string url = body["image_url"].get<std::string>();
    EXPECT_EQ(keys(body), std::vector<std::string>{"image_url"});
    // regex_match must cover the whole string, so the upload's answer may not carry a "?t="
    // suffix. The directory is the uploader's id, and the name joins the wish id to 16 hex digits.
    EXPECT_TRUE(std::regex_match(url, std::regex("/uploads/wishlist/" + std::to_string(alice_) +
                                                 "/" + std::to_string(w) + "_[0-9a-f]{16}\\.jpg")))
        << url;
    EXPECT_EQ(imagePath(w), url);
    EXPECT_EQ(storedSize(url), c.stored) << c.format << " " << c.width << "x" << c.height;
  }
  // The single-wish view shows the stored picture with its cache-busting suffix.
  const int64_t w = wish("Shown", alice_);
  const std::string url =
      json(upload(alice_, w, form("image", picture("PNG", 10, 10))))["image_url"];
  // rfind(..., 0) can match only at position 0, so this is a starts-with test; the value after
  // "?t=" is left open.
  std::string shown = json(as(alice_, "GET", "/api/wishlist/" + std::to_string(w)))["image_url"];
  EXPECT_EQ(shown.rfind(url + "?t=", 0), 0u) << shown;
}

TEST_F(WishImageTest, UnreadableFormsMissingFieldsAndNonPicturesAreRefused) {
  // One wish serves all the cases because none may succeed; a single wrongly accepted upload would
  // show in the row check after the loop.
  const int64_t w = wish("Lamp", alice_);
  const std::string png = picture("PNG", 20, 20);
  struct Case {
    std::string name, body, content_type;
    std::string error;
  };
  // A form that cannot be parsed gets the same message as one that is too large. Cutting at 120
  // characters ends the body inside the part's Content-Type header, before any file data. The
  // oversized case begins with a real PNG, so its size is the reason for refusal. The halved PNG
  // keeps its signature, so looking at the first bytes alone would not reject it.
  const Case cases[] = {
      {"no body at all", "", "", "File too large (max 5MB)"},
      {"a JSON body", "{\"image\":\"x\"}", "application/json", "File too large (max 5MB)"},
      {"a form cut off", form("image", png).substr(0, 120), kFormType, "File too large (max 5MB)"},
      {"more than 5 MiB of file data", form("image", png + std::string(5 * 1024 * 1024, 'x')),
       kFormType, "File too large (max 5MB)"},
      {"the file under another name", form("picture", png), kFormType, "Error retrieving file"},
      {"a plain field named image",
       std::string("--") + kBoundary +
           "\r\nContent-Disposition: form-data; name=\"image\"\r\n\r\n" + png + "\r\n--" +
           kBoundary + "--\r\n",
       kFormType, "Error retrieving file"},
      {"a text file", form("image", "just some notes\n", "notes.txt"), kFormType,
       "Invalid image format"},
      {"an SVG picture", form("image", "<svg xmlns='http://www.w3.org/2000/svg'/>", "a.svg"),
       kFormType, "Invalid image format"},
      {"a cut-off PNG", form("image", png.substr(0, png.size() / 2)), kFormType,
       "Invalid image format"},
  };
  for (const Case& c : cases) {
    auto res = upload(alice_, w, c.body, c.content_type);
    EXPECT_EQ(res.status, 400) << c.name;
    EXPECT_EQ(error(res), c.error) << c.name;
  }
  EXPECT_EQ(imagePath(w), "<null>");
  // The directory may have been created, but must then be empty. exists() has to come first,
  // because is_empty() throws for a missing path.
  EXPECT_FALSE(fs::exists(uploads_ / "wishlist" / std::to_string(alice_)) &&
               !fs::is_empty(uploads_ / "wishlist" / std::to_string(alice_)));
}

TEST_F(WishImageTest, ASecondUploadLeavesTheFirstFileAndAMemberUploadsIntoTheirOwnDirectory) {
  // The wish belongs to Alice but sits on a board that Bob has joined and Carol has not, which
  // decides who may upload below.
  const int64_t b = board(alice_);
  member(b, bob_);
  const int64_t w = wish("Tent", alice_, "board_id = " + std::to_string(b));

  const std::string first =
      json(upload(alice_, w, form("image", picture("PNG", 50, 50))))["image_url"];
  auto res = upload(bob_, w, form("image", picture("JPEG", 60, 40)));
  ASSERT_EQ(res.status, 200);
  const std::string second = json(res)["image_url"];
  EXPECT_NE(first, second);
  // The file goes under the id of the uploader, not of the wish's owner.
  EXPECT_EQ(second.rfind("/uploads/wishlist/" + std::to_string(bob_) + "/", 0), 0u) << second;
  EXPECT_EQ(imagePath(w), second);
  EXPECT_TRUE(fs::exists(fileOf(first)));
  EXPECT_TRUE(fs::exists(fileOf(second)));

  // A stranger may not; the picture stays.
  EXPECT_EQ(upload(carol_, w, form("image", picture("PNG", 5, 5))).status, 403);
  EXPECT_EQ(imagePath(w), second);
}

TEST_F(WishImageTest, AFailingDirectoryIsAServerErrorAndWritesNothing) {
  const int64_t w = wish("Lamp", alice_);
  // A plain file where the pictures' directory should be.
  writeFile(uploads_ / "wishlist", "in the way");
  // The picture itself is valid, so the request gets as far as creating the directory and fails
  // there.
  auto res = upload(alice_, w, form("image", picture("PNG", 10, 10)));
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(error(res), "Error creating directory");
  EXPECT_EQ(imagePath(w), "<null>");
}

TEST_F(WishImageTest, RemovingThePictureDeletesItsFileButNothingOutsideTheUploads) {
  const int64_t w = wish("Lamp", alice_);
  const std::string url =
      json(upload(alice_, w, form("image", picture("PNG", 10, 10))))["image_url"];
  ASSERT_TRUE(fs::exists(fileOf(url)));

  auto res = as(alice_, "DELETE", "/api/wishlist/" + std::to_string(w) + "/image");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(testing::bodyText(res),
            "{\"message\":\"Image deleted successfully\",\"success\":true}\n");
  EXPECT_FALSE(fs::exists(fileOf(url)));
  EXPECT_EQ(imagePath(w), "<null>");

  // keep.txt lies beside the uploads directory, exactly where both climbing paths below lead.
  // k.jpg makes "wishlist/3" a real directory, so the deeper climb would resolve on disk if it
  // were followed.
  writeFile(root_ / "keep.txt", "outside");
  writeFile(uploads_ / "wishlist" / "3" / "k.jpg", "inside");
  struct Case {
    std::string name;
    std::optional<std::string> image_path;
  };
  const Case cases[] = {
      {"no picture", std::nullopt},
      {"empty path", std::string()},
      {"file already gone", "/uploads/wishlist/3/gone.jpg?t=17"},
      {"path climbing out", "/uploads/../keep.txt"},
      {"deeper climb", "/uploads/wishlist/3/../../../keep.txt"},
      {"the uploads directory itself", "/uploads/"},
      {"an outside address", "https://cdn.example/p.jpg"},
  };
  for (const Case& c : cases) {
    const int64_t other = wish("Other", alice_);
    // The path is written straight into the row, since uploads produce only well-formed ones;
    // nullopt becomes SQL NULL.
    sql("UPDATE wishlist_items SET image_path = $2 WHERE id = $1", other, c.image_path);
    res = as(alice_, "DELETE", "/api/wishlist/" + std::to_string(other) + "/image");
    EXPECT_EQ(res.status, 200) << c.name;
    // The row is cleared in each case, even when there was no file that could be deleted.
    EXPECT_EQ(imagePath(other), "<null>") << c.name;
  }
  EXPECT_EQ(readFile(root_ / "keep.txt"), "outside");
  EXPECT_TRUE(fs::exists(uploads_ / "wishlist" / "3" / "k.jpg"));
  EXPECT_TRUE(fs::is_directory(uploads_));
}

TEST_F(WishImageTest, OverASocketAnOversizedUploadGetsTheRoutesOwnAnswer) {
  platform::http::Server server(api_.router());
  // Port 0 lets the system pick a free port, which start() returns.
  platform::Result<uint16_t> port = server.start("127.0.0.1", 0);
  ASSERT_TRUE(port) << port.error().message;
  const int64_t w = wish("Lamp", alice_);
  const std::string target = "/api/wishlist/" + std::to_string(w) + "/image";
  // Writes the request by hand so that the same body can go out with a declared length or in
  // chunks.
  auto request = [&](const std::string& body, bool chunked = false) {
    std::string head = "POST " + target + " HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer " +
                       api_.tokenFor(alice_) + "\r\nContent-Type: " + kFormType +
                       "\r\nConnection: close\r\n";
    if (!chunked)
      return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    std::string out = head + "Transfer-Encoding: chunked\r\n\r\n";
    // Each chunk is its size in hex, CRLF, the data and CRLF; a chunk of size 0 ends the body. The
    // 6 MiB form has 176 bytes of framing, so it becomes 96 chunks headed "10000" and a last one
    // headed "b0".
    for (size_t at = 0; at < body.size(); at += 65536) {
      std::string piece = body.substr(at, 65536);
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
      out += size + piece + "\r\n";
    }
    return out + "0\r\n\r\n";
  };

  const std::string six_mib = form("image", std::string(6 * 1024 * 1024, 'x'));
  // With Content-Length the excess is known before the body arrives, while with chunks it only
  // shows as data comes in. Both must end in the same JSON error and CORS header.
  for (bool chunked : {false, true}) {
    std::optional<WireAnswer> answer = roundTrip(*port, request(six_mib, chunked));
    ASSERT_TRUE(answer) << "chunked=" << chunked;
    EXPECT_EQ(answer->status, 400) << "chunked=" << chunked;
    EXPECT_EQ(answer->body, "{\"error\":\"File too large (max 5MB)\"}\n") << "chunked=" << chunked;
    EXPECT_NE(answer->head.find("Access-Control-Allow-Origin: *"), std::string::npos);
  }

  // A full 5 MiB of file data still reaches the handler, which reads the form.
  std::string almost = "\x89PNG\r\n\x1a\n";
  // The signature counts towards the 5 MiB, so the file data is exactly at the limit while the
  // whole body is slightly above it. The format error, instead of the size error, proves that the
  // form was read.
  almost.resize(5 * 1024 * 1024, 'y');
  std::optional<WireAnswer> answer = roundTrip(*port, request(form("image", almost)));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 400);
  EXPECT_EQ(answer->body, "{\"error\":\"Invalid image format\"}\n");

  // And an ordinary picture goes through the real server end to end.
  answer = roundTrip(*port, request(form("image", picture("PNG", 1300, 650))));
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 200) << answer->body;
  // 1300x650 scaled to a width of 1200 gives a height of 650 * 1200 / 1300 = 600.
  EXPECT_EQ(storedSize(imagePath(w)), (platform::ImageSize{1200, 600}));
  server.stop();
}

}  // namespace
}  // namespace zentrik::wishlist
