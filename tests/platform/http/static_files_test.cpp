/*
 * Builds a small directory tree in a temporary folder and asks the static file functions for paths
 * in it, checking status, headers and body bytes. Some tests go through get(), which serves a path
 * relative to the base folder, while others hand serveFile a full path. Files are written with one
 * fixed modification time, so date headers can be compared as literal text. The last two tests
 * need no tree: they check content types by extension and the conversion of HTTP dates.
 */
#include "platform/http/static_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "platform/http/http_date.h"

namespace zentrik::platform::http {
namespace {

namespace fs = std::filesystem;

// HTTP dates carry whole seconds, so a time without a fraction survives the trip into a header and
// back unchanged.
constexpr std::time_t kMtime = 1700000000;  // Tue, 14 Nov 2023 22:13:20 GMT

// Content arrives either in body or as an open file with an offset and a length, and this reads
// whichever is set. pread takes the offset as an argument and leaves the descriptor's own position
// alone. A failed read gives an empty string and a short read is cut to the bytes received, so
// neither can pass for the ten bytes of x.jpg.
std::string bodyOf(const Response& r) {
  if (!r.file) return r.body;
  std::string out(r.file->length(), '\0');
  ssize_t n = ::pread(r.file->fd(), out.data(), out.size(), static_cast<off_t>(r.file->offset()));
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

class StaticFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    root_ = fs::temp_directory_path() / ("zentrik-static-" + std::to_string(rd()));
    base_ = root_ / "up";
    fs::create_directories(base_ / "sub");
    // The name of this sibling begins with the base folder's name, so a check that merely compared
    // path strings by prefix would count up-old as lying inside up.
    fs::create_directories(root_ / "up-old");
    write(base_ / "sub" / "x.jpg", "0123456789");
    write(base_ / "page.HTML", "<p>hi</p>");
    write(root_ / "secret.txt", "secret");
    write(root_ / "up-old" / "y.txt", "old");
    // Both links lie inside the base but lead out of it, one to a file and one to a whole
    // directory. Checking the text of the path alone would not catch them.
    fs::create_symlink(root_ / "secret.txt", base_ / "link.txt");
    fs::create_directory_symlink(root_, base_ / "escape");
  }
  // remove_all deletes a symlink itself and does not follow it, so the link that points back at
  // the root causes no loop.
  void TearDown() override { fs::remove_all(root_); }

  // The temporary stream is destroyed at the end of its statement, which flushes and closes the
  // file before the time is set. A stream still open there could write later and move the
  // modification time.
  static void write(const fs::path& p, std::string_view content) {
    std::ofstream(p, std::ios::binary) << content;
    fs::last_write_time(
        p, fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(kMtime)));
  }

  // The request target stays the same for each call; what varies is rel, the path looked up below
  // the base.
  Response get(std::string_view rel, std::initializer_list<Headers::Field> headers = {},
               std::string_view method = "GET") {
    Request req = Request::make(method, "/uploads/x");
    for (auto [n, v] : headers) req.headers().add(n, v);
    return serveFileUnder(req, base_, rel);
  }

  fs::path root_, base_;
};

TEST_F(StaticFilesTest, ServesFilesWithTypeLengthAndDate) {
  Response r = get("sub/x.jpg");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers.value("Content-Type"), "image/jpeg");
  EXPECT_EQ(r.headers.value("Last-Modified"), "Tue, 14 Nov 2023 22:13:20 GMT");
  EXPECT_EQ(r.headers.value("Accept-Ranges"), "bytes");
  EXPECT_EQ(r.contentLength(), 10u);
  EXPECT_EQ(bodyOf(r), "0123456789");

  // The upper-case extension shows that the type lookup ignores case.
  Response page = get("page.HTML");
  EXPECT_EQ(page.headers.value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(bodyOf(page), "<p>hi</p>");
}

TEST_F(StaticFilesTest, RefusesAnythingOutsideTheBaseAndDirectories) {
  // The climbing paths name files that exist, so the 404 comes from the refusal and not from a
  // missing file: "sub/../../secret.txt" goes down one level and up two, ending beside the base.
  // The last entry treats a regular file as if it were a directory.
  for (std::string_view rel :
       {"../secret.txt", "sub/../../secret.txt", "/../secret.txt", "../up-old/y.txt", "link.txt",
        "escape/secret.txt", "", "sub", "sub/", ".", "missing.jpg", "sub/x.jpg/more"}) {
    Response r = get(rel);
    EXPECT_EQ(r.status, 404) << rel;
    EXPECT_EQ(r.body, "404 page not found\n") << rel;
    EXPECT_FALSE(r.file) << rel;
  }
  // The explicit length keeps the NUL inside the view: 9 characters, the NUL and 4 more make 14.
  // Without it the view would end at the NUL and name the existing sub/x.jpg.
  EXPECT_EQ(get(std::string_view("sub/x.jpg\0.png", 14)).status, 404);
  // An absolute-looking relative path stays inside the base.
  EXPECT_EQ(get("/sub/x.jpg").status, 200);
  EXPECT_EQ(get("sub/./x.jpg").status, 200);
}

TEST_F(StaticFilesTest, ConditionalRequests) {
  struct Case {
    std::string header, value;
    int status;
  };
  // The file's time is 22:13:20. If-Modified-Since with that time or a later one gives 304, one
  // second earlier gives 200, and an unreadable date is ignored. If-Unmodified-Since works the
  // other way round, so 22:13:19 gives 412. The third and fourth rows spell the same instant in
  // the two older date forms.
  const Case cases[] = {
      {"If-Modified-Since", "Tue, 14 Nov 2023 22:13:20 GMT", 304},
      {"If-Modified-Since", "Wed, 15 Nov 2023 00:00:00 GMT", 304},
      {"If-Modified-Since", "Tuesday, 14-Nov-23 22:13:20 GMT", 304},
      {"If-Modified-Since", "Tue Nov 14 22:13:20 2023", 304},
      {"If-Modified-Since", "Tue, 14 Nov 2023 22:13:19 GMT", 200},
      {"If-Modified-Since", "not a date", 200},
      {"If-Unmodified-Since", "Tue, 14 Nov 2023 22:13:19 GMT", 412},
      {"If-Unmodified-Since", "Tue, 14 Nov 2023 22:13:20 GMT", 200},
  };
  for (const Case& c : cases) {
    Response r = get("sub/x.jpg", {{c.header, c.value}});
    EXPECT_EQ(r.status, c.status) << c.header << ": " << c.value;
    // A 304 has no content to describe, so the type is left out, but the date stays for the
    // client's stored copy.
    if (c.status == 304) {
      EXPECT_FALSE(r.file);
      EXPECT_FALSE(r.headers.has("Content-Type"));
      EXPECT_EQ(r.headers.value("Last-Modified"), "Tue, 14 Nov 2023 22:13:20 GMT");
    }
  }
}

TEST_F(StaticFilesTest, ByteRanges) {
  struct Case {
    std::string range;
    int status;
    std::string content_range, body;
  };
  // Positions in the ten-byte file run from 0 to 9 and the end of a range is inclusive. A suffix
  // counts from the end: -3 starts at 10 - 3 = 7, and -30 is cut to the whole file. Well-formed
  // ranges that all miss the file give 416, but one that misses next to one that fits is dropped,
  // which leaves a single range and a 206.
  const Case cases[] = {
      {"bytes=2-4", 206, "bytes 2-4/10", "234"},
      {"bytes=5-", 206, "bytes 5-9/10", "56789"},
      {"bytes=-3", 206, "bytes 7-9/10", "789"},
      {"bytes=-30", 206, "bytes 0-9/10", "0123456789"},
      {"bytes=8-100", 206, "bytes 8-9/10", "89"},
      {"bytes=20-30", 416, "bytes */10", "invalid range: failed to overlap\n"},
      {"bytes=-0", 416, "bytes */10", "invalid range: failed to overlap\n"},
      {"bytes=10-, 12-13", 416, "bytes */10", "invalid range: failed to overlap\n"},
      {"bytes=0-1,4-5", 200, "", "0123456789"},  // several ranges: the whole file
      {"bytes=20-30, 1-2", 206, "bytes 1-2/10", "12"},
      {"bytes=4-2", 200, "", "0123456789"},  // malformed: ignored
      {"items=0-1", 200, "", "0123456789"},
      {"bytes=x-1", 200, "", "0123456789"},
  };
  for (const Case& c : cases) {
    Response r = get("sub/x.jpg", {{"Range", c.range}});
    EXPECT_EQ(r.status, c.status) << c.range;
    EXPECT_EQ(r.headers.value("Content-Range"), c.content_range) << c.range;
    EXPECT_EQ(bodyOf(r), c.body) << c.range;
  }
  // If-Range makes the range depend on the date still matching the file. With an old date the
  // client's part may belong to other content, so the whole file is sent.
  Response stale =
      get("sub/x.jpg", {{"Range", "bytes=0-1"}, {"If-Range", "Mon, 01 Jan 2001 00:00:00 GMT"}});
  EXPECT_EQ(stale.status, 200);
  Response fresh =
      get("sub/x.jpg", {{"Range", "bytes=0-1"}, {"If-Range", "Tue, 14 Nov 2023 22:13:20 GMT"}});
  EXPECT_EQ(fresh.status, 206);
}

// Small files are answered from a copy kept in memory: each change of the file must show at
// once, even one that keeps its size and modification time.
TEST_F(StaticFilesTest, AnswersFollowEveryChangeOfTheFile) {
  Request req = Request::make("GET", "/admin");
  const fs::path page = base_ / "page.HTML";
  struct Step {
    const char* what;
    std::function<void()> change;
    int status;
    std::string body;
  };
  const std::string large(200 * 1024, 'L');
  // The steps share one file and must run in this order, since each starts from what the one
  // before left. The three short pages are all 9 bytes long and write() resets the time, so size
  // and time cannot tell them apart.
  const Step steps[] = {
      {"first read", [] {}, 200, "<p>hi</p>"},
      {"unchanged", [] {}, 200, "<p>hi</p>"},
      {"rewritten in place, same size and time", [&] { write(page, "<p>ho</p>"); }, 200,
       "<p>ho</p>"},
      {"replaced by rename, same size and time",
       [&] {
         // The new file is prepared under the same root, so the rename stays within one file
         // system and puts a different file at the old path in one step.
         write(root_ / "new.html", "<p>hu</p>");
         fs::rename(root_ / "new.html", page);
       },
       200, "<p>hu</p>"},
      {"grown past what is kept", [&] { write(page, large); }, 200, large},
      {"shrunk again", [&] { write(page, "short"); }, 200, "short"},
      {"removed", [&] { fs::remove(page); }, 404, "404 page not found\n"},
      {"back", [&] { write(page, "<p>hi</p>"); }, 200, "<p>hi</p>"},
  };
  for (const Step& step : steps) {
    step.change();
    Response r = serveFile(req, page);
    EXPECT_EQ(r.status, step.status) << step.what;
    EXPECT_EQ(r.contentLength(), step.body.size()) << step.what;
    EXPECT_EQ(bodyOf(r), step.body) << step.what;
    if (r.status == 200) {
      EXPECT_EQ(r.headers.value("Last-Modified"), "Tue, 14 Nov 2023 22:13:20 GMT") << step.what;
    }
  }
}

TEST_F(StaticFilesTest, ServeFileAnswersMissingAndDirectoryWith404) {
  Request req = Request::make("GET", "/admin");
  EXPECT_EQ(serveFile(req, base_ / "nope.html").status, 404);
  EXPECT_EQ(serveFile(req, base_).status, 404);
  EXPECT_EQ(serveFile(req, base_ / "page.HTML").status, 200);
  // Root can read a file whatever its permission bits say, so the 403 can be observed only as
  // another user. The page was served just before, so an earlier successful read must not hide the
  // lost permission.
  if (::geteuid() != 0) {
    fs::permissions(base_ / "page.HTML", fs::perms::none);
    EXPECT_EQ(serveFile(req, base_ / "page.HTML").status, 403);
  }
}

TEST(ContentTypeTest, ByExtension) {
  struct Case {
    std::string path, type;
  };
  // In "dir.d/noext" the dot belongs to the directory, so it must not be taken for the start of an
  // extension.
  const Case cases[] = {
      {"a.html", "text/html; charset=utf-8"},
      {"a.css", "text/css; charset=utf-8"},
      {"a.js", "text/javascript; charset=utf-8"},
      {"a.json", "application/json"},
      {"a.png", "image/png"},
      {"a.JPG", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"a.gif", "image/gif"},
      {"a.webp", "image/webp"},
      {"a.svg", "image/svg+xml"},
      {"a.ico", "image/x-icon"},
      {"a.txt", "text/plain; charset=utf-8"},
      {"a.bin", "application/octet-stream"},
      {"noext", "application/octet-stream"},
      {"dir.d/noext", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(contentTypeForPath(c.path), c.type) << c.path;
}

// The three spellings name the same second. The second has a two-digit year, read here as 1994,
// and the third pads a one-digit day with a space, hence the double blank.
TEST(HttpDateTest, FormatsAndParsesAllThreeForms) {
  EXPECT_EQ(formatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  EXPECT_EQ(parseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"), 784111777);
  EXPECT_EQ(parseHttpDate("Sun Nov  6 08:49:37 1994"), 784111777);
  for (std::string_view bad : {"", "Sun, 06 Nov 1994 08:49:37", "Sun, 06 Foo 1994 08:49:37 GMT",
                               "Sun, 32 Nov 1994 08:49:37 GMT", "Sun, 06 Nov 1994 25:49:37 GMT"})
    EXPECT_FALSE(parseHttpDate(bad)) << bad;
}

}  // namespace
}  // namespace zentrik::platform::http
