/*
 * Splits a multipart/form-data body into text fields and files. The boundary comes from the
 * Content-Type value through parseMediaType(), which also reads the Content-Disposition of the
 * parts. BodyReader then walks the body: it skips the preamble, and for each part reads the header
 * block, looks for the delimiter that ends the data and passes the data to addPart(). pos_ and
 * data_start_ carry the position from step to step, so the order matters. Broken framing or
 * headers fail the whole form, while a well-formed part that is not named form data is dropped.
 */
#include "platform/http/multipart.h"

#include <map>

#include "platform/http/headers.h"
#include "platform/http/request.h"

namespace zentrik::platform::http {
namespace {

constexpr std::size_t kMaxParts = 1000;
constexpr std::size_t kMaxPartHeaderBytes = 16 * 1024;
constexpr std::size_t kMaxBoundary = 200;

bool isTSpecial(char c) {
  switch (c) {
    case '(':
    case ')':
    case '<':
    case '>':
    case '@':
    case ',':
    case ';':
    case ':':
    case '\\':
    case '"':
    case '/':
    case '[':
    case ']':
    case '?':
    case '=':
      return true;
    default:
      return false;
  }
}

bool isTokenChar(char c) {
  auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7f && !isTSpecial(c);
}

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

void skipSpace(std::string_view& s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
}

// Takes the longest run of token characters off the front of `s`. An empty result means `s` did
// not start with one and is unchanged.
std::string_view consumeToken(std::string_view& s) {
  std::size_t n = 0;
  while (n < s.size() && isTokenChar(s[n])) ++n;
  std::string_view t = s.substr(0, n);
  s.remove_prefix(n);
  return t;
}

// A token or a quoted string. Old browsers send Windows paths in quotes without escaping the
// backslashes, so a backslash before an ordinary character stays a backslash.
std::optional<std::string> consumeValue(std::string_view& s) {
  // `s` moves past the value, closing quote included, only on success.
  if (s.empty()) return std::nullopt;
  if (s.front() != '"') {
    std::string_view t = consumeToken(s);
    if (t.empty()) return std::nullopt;
    return std::string(t);
  }
  std::string out;
  for (std::size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return out;
    }
    // `"a\"b"` gives a"b, while the backslash in `"C:\tmp"` is kept because `t` is not a special
    // character.
    if (c == '\\' && i + 1 < s.size() && isTSpecial(s[i + 1])) {
      out.push_back(s[++i]);
      continue;
    }
    if (c == '\r' || c == '\n') return std::nullopt;
    out.push_back(c);
  }
  return std::nullopt;
}

struct MediaType {
  std::string type;
  std::map<std::string, std::string> params;
};

// RFC 2045 media type with RFC 2231 "name*=charset'lang'%XX" parameters (UTF-8 and ASCII).
Result<MediaType> parseMediaType(std::string_view v) {
  MediaType mt;
  std::size_t semi = v.find(';');
  std::string_view type = v.substr(0, semi);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  skipSpace(type);
  if (type.empty()) return errorf("mime: no media type");
  mt.type = lowerAscii(type);
  std::string_view rest = semi == std::string_view::npos ? std::string_view() : v.substr(semi);
  std::map<std::string, std::string> extended;
  while (true) {
    skipSpace(rest);
    if (rest.empty()) break;
    if (rest.front() != ';') return errorf("mime: invalid media parameter");
    rest.remove_prefix(1);
    skipSpace(rest);
    if (rest.empty()) break;  // a trailing ";" is common and harmless
    std::string_view key = consumeToken(rest);
    if (key.empty()) return errorf("mime: invalid media parameter");
    skipSpace(rest);
    if (rest.empty() || rest.front() != '=') return errorf("mime: invalid media parameter");
    rest.remove_prefix(1);
    skipSpace(rest);
    std::optional<std::string> value = consumeValue(rest);
    if (!value) return errorf("mime: invalid media parameter");
    std::string k = lowerAscii(key);
    // `filename*` is stored under `filename` in a map of its own, so one plain and one extended
    // form may stand side by side. Only a repeat of the same form fails as a duplicate.
    auto& target = (!k.empty() && k.back() == '*') ? extended : mt.params;
    if (&target == &extended) k.pop_back();
    if (!target.emplace(k, std::move(*value)).second)
      return errorf("mime: duplicate parameter name");
  }
  for (auto& [k, raw] : extended) {
    std::size_t q1 = raw.find('\'');
    // In `UTF-8''%41b` the quotes are at 5 and 6, so the charset is the first five characters and
    // the text to decode starts at 7. The language between the quotes is ignored.
    std::size_t q2 = q1 == std::string::npos ? q1 : raw.find('\'', q1 + 1);
    if (q2 == std::string::npos) continue;
    std::string charset = lowerAscii(std::string_view(raw).substr(0, q1));
    if (charset != "utf-8" && charset != "us-ascii") continue;
    Result<std::string> decoded = percentDecode(std::string_view(raw).substr(q2 + 1), false);
    // An extended value that can't be read is passed over, which leaves any plain parameter of
    // that name in force.
    if (!decoded) continue;
    mt.params[k] = std::move(*decoded);  // the extended form wins over the plain one
  }
  return mt;
}

// The last element of a slash-separated name; clients may send whole paths.
std::string baseName(std::string_view name) {
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  // The loop above stops at one character, so a name made of slashes alone arrives here as `/`;
  // the split below would make it empty.
  if (name == "/") return "/";
  std::size_t slash = name.find_last_of('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  return std::string(name);
}

// Single-use parser over a body it only views, so the body must outlive it. The form it returns
// holds copies of the part data.
class BodyReader {
 public:
  BodyReader(std::string_view body, std::string_view boundary)
      : body_(body), dash_boundary_("--" + std::string(boundary)) {}

  Result<MultipartForm> read() {
    MultipartForm form;
    // Preamble: skip lines until the first delimiter line.
    while (true) {
      if (pos_ >= body_.size()) return errorf("multipart: NextPart: EOF");
      std::size_t eol = body_.find('\n', pos_);
      if (eol == std::string_view::npos) return errorf("multipart: NextPart: EOF");
      std::string_view line = body_.substr(pos_, eol + 1 - pos_);
      pos_ = eol + 1;
      int kind = delimiterLine(line);
      // A closing delimiter before any part is a valid form with nothing in it.
      if (kind == kFinal) return form;
      if (kind == kNext) {
        // The first delimiter line settles the line ending that must come before each later
        // delimiter, except one that directly follows a header block.
        nl_ = (line.size() >= 2 && line[line.size() - 2] == '\r') ? "\r\n" : "\n";
        break;
      }
    }
    std::size_t parts = 0;
    while (true) {
      // Counted before the part is read, so part 1001 fails without its headers being parsed.
      if (++parts > kMaxParts) return errorf("multipart: too many parts");
      Headers headers;
      // readHeaders() sets data_start_, which findDelimiter() searches from; that in turn leaves
      // pos_ at the next part's headers.
      if (Status s = readHeaders(headers); !s) return std::move(s).error();
      std::size_t data_end = 0;
      bool last = false;
      if (Status s = findDelimiter(data_end, last); !s) return std::move(s).error();
      std::string_view data = body_.substr(data_start_, data_end - data_start_);
      if (Status s = addPart(form, headers, data); !s) return std::move(s).error();
      if (last) return form;
    }
  }

 private:
  enum { kNone, kNext, kFinal };

  // `line` includes its "\n". Delimiter lines may carry trailing spaces or tabs.
  int delimiterLine(std::string_view line) const {
    // With boundary `b`, `--b` plus a space and a line end is kNext, `--b--` is kFinal, and `--bc`
    // is kNone because text is left over.
    if (line.substr(0, dash_boundary_.size()) != dash_boundary_) return kNone;
    std::string_view rest = line.substr(dash_boundary_.size());
    if (rest.substr(0, 2) == "--") return kFinal;
    skipSpace(rest);
    if (rest == "\r\n" || rest == "\n") return kNext;
    return kNone;
  }

  Status readHeaders(Headers& headers) {
    std::size_t start = pos_;
    std::string name, value;
    // A field is held back until the next one or the blank line, because a folded line may still
    // extend its value.
    auto flush = [&]() {
      if (!name.empty()) headers.add(name, value);
      name.clear();
      value.clear();
    };
    while (true) {
      if (pos_ - start > kMaxPartHeaderBytes) return errorf("multipart: part header too large");
      std::size_t eol = body_.find('\n', pos_);
      if (eol == std::string_view::npos) return errorf("multipart: unexpected end of part header");
      std::string_view line = body_.substr(pos_, eol - pos_);
      pos_ = eol + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.empty()) break;
      if (line.front() == ' ' || line.front() == '\t') {
        // A folded line needs a field to continue, so it can't open the header block.
        if (name.empty()) return errorf("malformed MIME header initial line: {}", line);
        skipSpace(line);
        value.push_back(' ');
        value.append(line);
        continue;
      }
      flush();
      std::size_t colon = line.find(':');
      if (colon == std::string_view::npos || colon == 0)
        return errorf("malformed MIME header line: {}", line);
      for (char c : line.substr(0, colon))
        if (!isTokenChar(c)) return errorf("malformed MIME header line: {}", line);
      name.assign(line.substr(0, colon));
      std::string_view v = line.substr(colon + 1);
      skipSpace(v);
      while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
      value.assign(v);
    }
    flush();
    data_start_ = pos_;
    return {};
  }

  // Finds the delimiter that ends the current part's data; leaves pos_ after its line.
  Status findDelimiter(std::size_t& data_end, bool& last) {
    // An empty part may be closed by a delimiter right where its data would start.
    if (int kind = delimiterAt(data_start_); kind != kNone) {
      data_end = data_start_;
      last = kind == kFinal;
      return {};
    }
    // The line break before a delimiter belongs to the delimiter, so it is part of the search and
    // is left out of the data.
    std::string needle = nl_ + dash_boundary_;
    std::size_t from = data_start_;
    while (true) {
      std::size_t hit = body_.find(needle, from);
      if (hit == std::string_view::npos) return errorf("multipart: NextPart: EOF");
      if (int kind = delimiterAt(hit + nl_.size()); kind != kNone) {
        data_end = hit;
        last = kind == kFinal;
        return {};
      }
      // The match was only the start of a longer line, such as `--bc` for boundary `b`. It stays
      // part of the data and the search goes on one byte later.
      from = hit + 1;
    }
  }

  // Whether a delimiter line starts at `at`; on kNext moves pos_ past it.
  int delimiterAt(std::size_t at) {
    // compare() shortens its range at the end of the body, so a cut-off boundary simply doesn't
    // match. `at` must not exceed the body size.
    if (body_.compare(at, dash_boundary_.size(), dash_boundary_) != 0) return kNone;
    std::size_t after = at + dash_boundary_.size();
    if (body_.compare(after, 2, "--") == 0) {
      // Whatever follows the closing delimiter is ignored.
      pos_ = body_.size();
      return kFinal;
    }
    std::size_t eol = body_.find('\n', after);
    // Unlike the closing delimiter, one that announces another part needs a complete line.
    if (eol == std::string_view::npos) return kNone;
    if (delimiterLine(body_.substr(at, eol + 1 - at)) != kNext) return kNone;
    pos_ = eol + 1;
    return kNext;
  }

  Status addPart(MultipartForm& form, const Headers& headers, std::string_view data) {
    auto disposition = headers.get("Content-Disposition");
    // Parts without this header, of another disposition or without a name are skipped and don't
    // fail the form.
    if (!disposition) return {};
    Result<MediaType> cd = parseMediaType(*disposition);
    if (!cd) return wrap("multipart: bad Content-Disposition: ", std::move(cd).error());
    if (cd->type != "form-data") return {};
    auto name = cd->params.find("name");
    if (name == cd->params.end() || name->second.empty()) return {};
    auto filename = cd->params.find("filename");
    // An empty filename counts as none, so the part becomes a text field.
    if (filename == cd->params.end() || filename->second.empty()) {
      form.fields.emplace_back(name->second, std::string(data));
      return {};
    }
    FormFile f;
    f.field_name = name->second;
    f.filename = baseName(filename->second);
    f.content_type = std::string(headers.value("Content-Type"));
    f.data.assign(data);
    form.files.push_back(std::move(f));
    return {};
  }

  std::string_view body_;
  std::string dash_boundary_;
  std::string nl_ = "\r\n";
  std::size_t pos_ = 0;
  std::size_t data_start_ = 0;
};

}  // namespace

// Fields are kept in body order with repeats, so the first of that name wins. The view points into
// the form and must not outlive it.
std::optional<std::string_view> MultipartForm::value(std::string_view name) const {
  for (const auto& [k, v] : fields)
    if (k == name) return std::string_view(v);
  return std::nullopt;
}

const FormFile* MultipartForm::file(std::string_view name) const {
  for (const FormFile& f : files)
    if (f.field_name == name) return &f;
  return nullptr;
}

Result<std::string> multipartBoundary(std::string_view content_type) {
  Result<MediaType> mt = parseMediaType(content_type);
  // A Content-Type that can't be parsed gets the same error as one of another type.
  if (!mt || mt->type != "multipart/form-data")
    return errorf("request Content-Type isn't multipart/form-data");
  auto b = mt->params.find("boundary");
  if (b == mt->params.end() || b->second.empty())
    return errorf("no multipart boundary param in Content-Type");
  if (b->second.size() > kMaxBoundary) return errorf("multipart: boundary too long");
  return b->second;
}

Result<MultipartForm> parseMultipartForm(std::string_view content_type, std::string_view body) {
  Result<std::string> boundary = multipartBoundary(content_type);
  if (!boundary) return std::move(boundary).error();
  return BodyReader(body, *boundary).read();
}

}  // namespace zentrik::platform::http
