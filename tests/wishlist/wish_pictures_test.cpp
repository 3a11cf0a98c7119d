/*
 * Checks the helpers that name, locate, write and copy wish picture files, without routes or a
 * database. The first tests work on strings and paths alone, from a stored image path to its clean
 * form and then to a file below the uploads directory. The later ones work on real files in a
 * TempDir, because links, modes and failing system calls cannot be seen in a path. Failures are
 * told apart by the step or message in the returned error.
 */
#include "wishlist/wish_pictures.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace zentrik::wishlist {
namespace {

namespace fs = std::filesystem;

// Owns a randomly named directory for one test. The destructor also runs when an ASSERT leaves the
// test early, and it uses the error_code overload so that a failed removal does not throw.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("zentrik-pictures-" + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A missing file reads as an empty string, so compare with non-empty content to prove that a file
// exists.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The mask drops the file type bits and keeps the permission and special bits. stat() follows
// links.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// umask() can only be read by setting it, so the mask is 0 for a moment and then put back. It
// belongs to the whole process: no other thread should create files meanwhile.
mode_t currentUmask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

TEST(WishPicturesTest, NamesAndStoredPaths) {
  EXPECT_EQ(storedImagePath(7, "12_0011223344556677.jpg"),
            "/uploads/wishlist/7/12_0011223344556677.jpg");
  EXPECT_EQ(uploadFileName(12, "0011223344556677"), "12_0011223344556677.jpg");
  EXPECT_EQ(copyFileName(40, "aabbccddeeff0011", ".png"), "40_aabbccddeeff0011.png");
  EXPECT_EQ(copyFileName(40, "aabbccddeeff0011", ""), "40_aabbccddeeff0011");
  EXPECT_EQ(pictureDirectory("/srv/up", 9), fs::path("/srv/up/wishlist/9"));

  auto a = randomFileToken(), b = randomFileToken();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 16u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
}

TEST(WishPicturesTest, CleanPathAndExtension) {
  struct Case {
    std::string stored, clean, extension;
  };
  // The query is cut off and the "/uploads/" prefix removed; a path without that prefix stays
  // whole, leading slash included. The extension starts at the last dot of the file name, so the
  // dot in "wishlist.d" does not count. For ".hidden" it is the whole name, unlike
  // std::filesystem's extension(), which returns nothing there.
  const Case cases[] = {
      {"/uploads/wishlist/3/5_ab.jpg", "wishlist/3/5_ab.jpg", ".jpg"},
      {"/uploads/wishlist/3/5_ab.jpg?t=1700000000", "wishlist/3/5_ab.jpg", ".jpg"},
      {"wishlist/3/5_ab.png", "wishlist/3/5_ab.png", ".png"},
      {"/other/x.tar.gz", "/other/x.tar.gz", ".gz"},
      {"/uploads/wishlist.d/3/noext", "wishlist.d/3/noext", ""},
      {"/uploads/wishlist/3/.hidden", "wishlist/3/.hidden", ".hidden"},
      {"/uploads/", "", ""},
      {"?t=5", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cleanImagePath(c.stored), c.clean) << c.stored;
    EXPECT_EQ(pathExtension(c.clean), c.extension) << c.stored;
  }
}

TEST(WishPicturesTest, TheFileBehindAPathStaysInsideTheUploadsDirectory) {
  struct Case {
    std::string base, clean;
    std::optional<std::string> want;
  };
  // ".." is allowed as long as the result stays below the base. "wishlist/../../up-old/a.jpg"
  // becomes "/srv/up-old/a.jpg", which begins with the text "/srv/up" yet lies outside, so
  // comparing plain string prefixes would not do. Paths that end at the base itself name no file.
  // The explicit length 15 keeps the zero byte and the ".jpg" after it in the string.
  const Case cases[] = {
      {"/srv/up", "wishlist/3/a.jpg", "/srv/up/wishlist/3/a.jpg"},
      {"/srv/up/", "wishlist//3/./a.jpg", "/srv/up/wishlist/3/a.jpg"},
      {"/srv/up", "wishlist/3/../4/a.jpg", "/srv/up/wishlist/4/a.jpg"},
      // A stored path that is itself absolute is still read below the directory.
      {"/srv/up", "/etc/passwd", "/srv/up/etc/passwd"},
      {"up", "wishlist/1/a.jpg", "up/wishlist/1/a.jpg"},
      {"/srv/up", "../../etc/passwd", std::nullopt},
      {"/srv/up", "wishlist/../../up-old/a.jpg", std::nullopt},
      {"/srv/up", "", std::nullopt},
      {"/srv/up", ".", std::nullopt},
      {"/srv/up", "wishlist/..", std::nullopt},
      {"up", "../secret", std::nullopt},
      {"/srv/up", std::string("wishlist/a\0.jpg", 15), std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<fs::path> got = fileBehindImagePath(c.base, c.clean);
    if (c.want) {
      ASSERT_TRUE(got) << c.base << " + " << c.clean;
      EXPECT_EQ(got->string(), *c.want) << c.base << " + " << c.clean;
    } else {
      // The streamed text is evaluated only if the check fails, and then got holds a value.
      EXPECT_FALSE(got) << c.base << " + " << c.clean << " gave " << got->string();
    }
  }
}

TEST(WishPicturesTest, ResolvesInsideFollowsLinks) {
  TempDir dir;
  const fs::path up = dir.path() / "up";
  fs::create_directories(up / "wishlist");
  std::ofstream(up / "wishlist" / "in.jpg") << "x";
  std::ofstream(dir.path() / "outside.txt") << "secret";
  fs::create_symlink(dir.path() / "outside.txt", up / "wishlist" / "link.jpg");

  // By name alone link.jpg lies inside, but its target does not. A missing file cannot be resolved
  // and is refused, as is the directory itself.
  EXPECT_TRUE(resolvesInside(up, up / "wishlist" / "in.jpg"));
  EXPECT_FALSE(resolvesInside(up, up / "wishlist" / "link.jpg"));
  EXPECT_FALSE(resolvesInside(up, up / "wishlist" / "missing.jpg"));
  EXPECT_FALSE(resolvesInside(up, up));
}

TEST(WishPicturesTest, DirectoriesAndFilesGetTheirModesAndErrorsTellWhatFailed) {
  TempDir dir;
  // Expected modes depend on the umask of whoever runs the test: with 022, directories get 0755
  // and files 0644.
  const mode_t mask = currentUmask();
  const fs::path pictures = pictureDirectory(dir.path() / "up", 42);
  ASSERT_TRUE(makePictureDirectory(pictures));
  EXPECT_TRUE(makePictureDirectory(pictures)) << "an existing directory is fine";
  EXPECT_EQ(modeOf(pictures), 0755 & ~mask);
  EXPECT_EQ(modeOf(dir.path() / "up" / "wishlist"), 0755 & ~mask);

  const fs::path file = pictures / "1_00.jpg";
  // The first content is longer on purpose: without truncation, the second write would leave
  // "secondversion, longer".
  ASSERT_TRUE(writePictureFile(file, "first version, longer"));
  ASSERT_TRUE(writePictureFile(file, "second"));
  EXPECT_EQ(readFile(file), "second") << "a file of that name is replaced";
  EXPECT_EQ(modeOf(file), 0666 & ~mask);

  std::ofstream(dir.path() / "plain") << "x";
  platform::Status blocked = makePictureDirectory(dir.path() / "plain" / "sub");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message.rfind("mkdir ", 0), 0u) << blocked.error().message;

  PictureFileStatus no_dir = writePictureFile(dir.path() / "missing" / "a.jpg", "x");
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error().step, PictureFileStep::kCreate);
}

TEST(WishPicturesTest, CopyingAFileCopiesEveryByteAndNamesTheFailingSide) {
  TempDir dir;
  std::string bytes(300 * 1024, '\0');
  // The pattern repeats every 253 bytes, which divides no power of two, so a buffer-sized block
  // that is lost, repeated or misplaced changes the result. It also includes zero bytes.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 253);
  ASSERT_TRUE(writePictureFile(dir.path() / "src.png", bytes));

  ASSERT_TRUE(copyPictureFile(dir.path() / "src.png", dir.path() / "dst.png"));
  EXPECT_EQ(readFile(dir.path() / "dst.png"), bytes);

  PictureFileStatus missing = copyPictureFile(dir.path() / "nope.png", dir.path() / "x.png");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().step, PictureFileStep::kOpenSource);
  // The source must be opened before the target is created, or a failed copy would leave an empty
  // file.
  EXPECT_FALSE(fs::exists(dir.path() / "x.png"));

  PictureFileStatus no_target =
      copyPictureFile(dir.path() / "src.png", dir.path() / "missing" / "x.png");
  ASSERT_FALSE(no_target);
  EXPECT_EQ(no_target.error().step, PictureFileStep::kCreate);

  // Reading a directory fails after the target exists; the cut-off target is removed.
  fs::create_directories(dir.path() / "adir");
  // A directory can be opened for reading, but read() on it fails, so the error is kTransfer and
  // not kOpenSource.
  PictureFileStatus unreadable = copyPictureFile(dir.path() / "adir", dir.path() / "y.png");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().step, PictureFileStep::kTransfer);
  EXPECT_FALSE(fs::exists(dir.path() / "y.png"));
}

}  // namespace
}  // namespace zentrik::wishlist
