/*
 * Feeds parseMultipartForm a Content-Type value and a body, both as plain strings, and checks the
 * form or the error that comes back. A part with a non-empty filename must land among the files
 * and a part without one among the plain fields, and neither lookup may see the other's entries.
 * Tables of cases cover lenient line endings and quoting, filename cleaning and malformed input.
 */
#include "platform/http/multipart.h"

#include <gtest/gtest.h>

#include <string>

namespace zentrik::platform::http {
namespace {

constexpr std::string_view kType = "multipart/form-data; boundary=----WebKitFormBoundaryX1";

// A delimiter line is two hyphens plus the boundary parameter. The parameter in kType starts with
// four hyphens of its own, so these lines need six; a line with five would not match.
std::string browserBody(std::string_view binary) {
  std::string b;
  b += "------WebKitFormBoundaryX1\r\n";
  b += "Content-Disposition: form-data; name=\"title\"\r\n\r\n";
  b += "Bike\r\n";
  b += "------WebKitFormBoundaryX1\r\n";
  b += "Content-Disposition: form-data; name=\"image\"; filename=\"photo.jpg\"\r\n";
  b += "Content-Type: image/jpeg\r\n\r\n";
  b += binary;
  // This CRLF belongs to the delimiter and not to the content, so the parsed data must end with
  // the last byte of binary.
  b += "\r\n------WebKitFormBoundaryX1--\r\n";
  return b;
}

TEST(MultipartTest, ReadsFieldsAndFilesWithBinaryContent) {
  // Binary data holding CRLFs, NULs and the boundary text not at a line start.
  static constexpr char kJpeg[] = "\xff\xd8\x00\r\n\r\nx------WebKitFormBoundaryX1\r\n--\xff\xd9";
  // The explicit length keeps the NUL at index 2, where a conversion from the bare pointer would
  // stop, and the minus one drops the literal's own terminator.
  std::string binary(kJpeg, sizeof kJpeg - 1);
  binary += "\r\n------WebKitFormBoundaryX1more";  // longer token after a CRLF: still data
  Result<MultipartForm> form = parseMultipartForm(kType, browserBody(binary));
  ASSERT_TRUE(form) << form.error().message;
  EXPECT_EQ(form->value("title"), "Bike");
  EXPECT_FALSE(form->value("image"));
  const FormFile* f = form->file("image");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->filename, "photo.jpg");
  EXPECT_EQ(f->content_type, "image/jpeg");
  EXPECT_EQ(f->data, binary);
  EXPECT_EQ(form->file("title"), nullptr);
}

TEST(MultipartTest, TolerantOfWhatRealClientsSend) {
  struct Case {
    std::string name, content_type, body, field, value;
  };
  const Case cases[] = {
      {"quoted boundary, preamble and epilogue", "Multipart/Form-Data; boundary=\"a b\"",
       "preamble\r\n--a b\r\nContent-Disposition: form-data; name=k\r\n\r\nv\r\n--a b--\r\nbye",
       "k", "v"},
      {"bare LF line endings", "multipart/form-data; boundary=zz",
       "--zz\nContent-Disposition: form-data; name=\"k\"\n\nline1\nline2\n--zz--\n", "k",
       "line1\nline2"},
      {"empty value, trailing spaces on delimiter", "multipart/form-data; boundary=zz",
       "--zz  \r\nContent-Disposition: form-data; name=\"k\"\r\n\r\n\r\n--zz--", "k", ""},
      {"folded header line", "multipart/form-data; boundary=zz",
       "--zz\r\nContent-Disposition: form-data;\r\n name=\"k\"\r\n\r\nv\r\n--zz--", "k", "v"},
      {"escaped quote in name", "multipart/form-data; boundary=zz",
       "--zz\r\nContent-Disposition: form-data; name=\"a\\\"b\"\r\n\r\nv\r\n--zz--", "a\"b", "v"},
  };
  for (const Case& c : cases) {
    Result<MultipartForm> form = parseMultipartForm(c.content_type, c.body);
    ASSERT_TRUE(form) << c.name << ": " << form.error().message;
    // An absent field yields an empty optional, which doesn't equal an empty string, so the
    // empty-value row also proves that the field exists.
    EXPECT_EQ(form->value(c.field), c.value) << c.name;
  }
}

TEST(MultipartTest, FileNamesLoseDirectoriesAndExtendedNamesAreDecoded) {
  struct Case {
    std::string disposition, filename;
  };
  // The last path component survives, with a trailing slash ignored: /abs/dir/ gives dir. A
  // backslash is no separator, so the C: name comes through whole. When filename* is present it
  // wins over filename, and its percent escapes become the three UTF-8 bytes E2 82 AC.
  const Case cases[] = {
      {"form-data; name=\"f\"; filename=\"../../etc/passwd\"", "passwd"},
      {"form-data; name=\"f\"; filename=\"/abs/dir/\"", "dir"},
      {"form-data; name=\"f\"; filename=\"C:\\fake\\a.png\"", "C:\\fake\\a.png"},
      {"form-data; name=\"f\"; filename=\"plain.txt\"; filename*=UTF-8''%E2%82%AC.txt",
       "\xE2\x82\xAC.txt"},
  };
  for (const Case& c : cases) {
    std::string body = "--b\r\nContent-Disposition: " + c.disposition + "\r\n\r\nX\r\n--b--";
    Result<MultipartForm> form = parseMultipartForm("multipart/form-data; boundary=b", body);
    ASSERT_TRUE(form) << c.disposition << ": " << form.error().message;
    ASSERT_EQ(form->files.size(), 1u) << c.disposition;
    EXPECT_EQ(form->files[0].filename, c.filename);
    EXPECT_EQ(form->files[0].data, "X");
  }
}

TEST(MultipartTest, PartsWithoutUsableNameAreSkipped) {
  // The first three parts lack what a form entry needs: a disposition, the form-data type, a name.
  // They are dropped without failing the parse, so the part after them still arrives.
  std::string body =
      "--b\r\nContent-Type: text/plain\r\n\r\nno disposition\r\n"
      "--b\r\nContent-Disposition: attachment; name=\"x\"\r\n\r\nnot form-data\r\n"
      "--b\r\nContent-Disposition: form-data; filename=\"a.txt\"\r\n\r\nno name\r\n"
      "--b\r\nContent-Disposition: form-data; name=\"keep\"; filename=\"\"\r\n\r\nkept\r\n"
      "--b--\r\n";
  Result<MultipartForm> form = parseMultipartForm("multipart/form-data; boundary=b", body);
  ASSERT_TRUE(form) << form.error().message;
  EXPECT_TRUE(form->files.empty());
  ASSERT_EQ(form->fields.size(), 1u);
  EXPECT_EQ(form->value("keep"), "kept");  // an empty filename makes a plain field
}

TEST(MultipartTest, MalformedInputIsAnErrorNotACrash) {
  // A complete part with no closing delimiter, so a row decides how the body ends: with nothing,
  // with --b-- or with a cut-off --b.
  const std::string ok_part = "--b\r\nContent-Disposition: form-data; name=\"k\"\r\n\r\nv\r\n";
  struct Case {
    // Empty when the exact wording doesn't matter; then just the failure is checked.
    std::string name, content_type, body, message;
  };
  const Case cases[] = {
      {"not multipart", "application/json", "{}", "request Content-Type isn't multipart/form-data"},
      {"empty type", "", "", "request Content-Type isn't multipart/form-data"},
      {"no boundary", "multipart/form-data", ok_part + "--b--",
       "no multipart boundary param in Content-Type"},
      {"empty boundary", "multipart/form-data; boundary=\"\"", ok_part,
       "no multipart boundary param in Content-Type"},
      {"duplicate parameter", "multipart/form-data; boundary=b; boundary=c", ok_part, ""},
      {"unterminated quote", "multipart/form-data; boundary=\"b", ok_part, ""},
      {"no final boundary", "multipart/form-data; boundary=b", ok_part, ""},
      {"body without delimiter", "multipart/form-data; boundary=b", "just text", ""},
      {"empty body", "multipart/form-data; boundary=b", "", ""},
      {"headers cut off", "multipart/form-data; boundary=b",
       "--b\r\nContent-Disposition: form-data; name=\"k\"", ""},
      {"header without colon", "multipart/form-data; boundary=b",
       "--b\r\nContent-Disposition form-data\r\n\r\nv\r\n--b--", ""},
      {"bad disposition", "multipart/form-data; boundary=b",
       "--b\r\nContent-Disposition: form-data; name=\"k\r\n\r\nv\r\n--b--", ""},
      {"delimiter at very end", "multipart/form-data; boundary=b", ok_part + "--b", ""},
  };
  for (const Case& c : cases) {
    Result<MultipartForm> form = parseMultipartForm(c.content_type, c.body);
    EXPECT_FALSE(form) << c.name;
    // Testing !form first keeps error() from being read on a result that unexpectedly succeeded.
    if (!form && !c.message.empty()) EXPECT_EQ(form.error().message, c.message) << c.name;
  }
}

TEST(MultipartTest, NoPartsAtAllIsAnEmptyForm) {
  // The closing delimiter alone is a complete body, unlike an empty body, which is an error.
  Result<MultipartForm> form = parseMultipartForm("multipart/form-data; boundary=b", "--b--\r\n");
  ASSERT_TRUE(form) << form.error().message;
  EXPECT_TRUE(form->fields.empty());
  EXPECT_TRUE(form->files.empty());
}

}  // namespace
}  // namespace zentrik::platform::http
