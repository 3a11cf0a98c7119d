#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "support/api.h"
#include "wishlist/wishlist_fixture.h"

namespace zentrik::wishlist {

// The wish route fixture with a private uploads directory (UPLOADS_DIR) for the test's life.
class WishPicturesRoutesTest : public WishlistRoutesTest {
 protected:
  void SetUp() override {
    WishlistRoutesTest::SetUp();
    std::random_device rd;
    root_ = std::filesystem::temp_directory_path() / ("zentrik-uploads-" + std::to_string(rd()));
    uploads_ = root_ / "uploads";
    std::filesystem::create_directories(uploads_);
    if (const char* old = std::getenv("UPLOADS_DIR")) old_uploads_ = old;
    ::setenv("UPLOADS_DIR", uploads_.c_str(), 1);
  }
  void TearDown() override {
    if (old_uploads_)
      ::setenv("UPLOADS_DIR", old_uploads_->c_str(), 1);
    else
      ::unsetenv("UPLOADS_DIR");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  static std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void writeFile(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  // The file a stored "/uploads/..." path names in this test's directory.
  std::filesystem::path fileOf(const std::string& image_path) const {
    return uploads_ / image_path.substr(std::string("/uploads/").size());
  }

  std::string imagePath(int64_t wish_id) {
    return value("SELECT image_path FROM wishlist_items WHERE id = $1", wish_id);
  }

  std::filesystem::path root_;     // holds the uploads directory and files beside it
  std::filesystem::path uploads_;  // UPLOADS_DIR
  std::optional<std::string> old_uploads_;
};

}  // namespace zentrik::wishlist
