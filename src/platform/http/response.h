#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/headers.h"

namespace zentrik::platform::http {

// An open file to send as the body: `length` bytes from `offset`. Owning the descriptor keeps
// what is sent the same file that was checked, even if the path is replaced meanwhile.
class FileBody {
 public:
  FileBody(int fd, std::uint64_t offset, std::uint64_t length)
      : fd_(fd), offset_(offset), length_(length) {}
  ~FileBody();
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;

  int fd() const { return fd_; }
  std::uint64_t offset() const { return offset_; }
  std::uint64_t length() const { return length_; }

 private:
  int fd_;
  std::uint64_t offset_;
  std::uint64_t length_;
};

// Where a streamed body goes while it is made (Response::stream). The producer appends to
// text() and calls flush() wherever a piece of the body may go out, after each record say; the
// sink passes text() on once it holds enough, so only a bounded amount of the body is held.
class BodySink {
 public:
  virtual ~BodySink() = default;

  std::string& text() { return text_; }

  // False once the answer is no longer wanted (its client went away or stopped reading, or it
  // asked for the head only): the producer then stops, gives back what it holds (a database
  // connection, for one) and returns nothing. What it writes afterwards is dropped.
  bool flush() {
    if (!stopped_ && text_.size() >= piece_) stopped_ = !pass();
    if (stopped_) text_.clear();
    return !stopped_;
  }

 protected:
  explicit BodySink(std::size_t piece) : piece_(piece) {}

  // Takes text() over (leaving it empty); false when the answer is no longer wanted.
  virtual bool pass() = 0;

  std::string text_;
  // The size from which text() is passed on.
  std::size_t piece_;
  bool stopped_ = false;
};

struct Response;

// Writes a streamed body into the sink. Returns nothing when the body is whole, else the answer
// to give instead: it goes out when nothing of this answer has been sent yet; once the head is
// out the connection is cut instead, so that the client sees a truncated answer.
using BodyProducer = std::function<std::optional<Response>(BodySink&)>;

// What a handler answers. The server adds "Date" and "Content-Length" itself (none for 1xx,
// 204 and 304), and sends no body bytes for HEAD requests.
struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  // When set, the file's bytes are the body and `body` is ignored.
  std::shared_ptr<const FileBody> file;
  // When set, the body is made by this function while the answer is being sent, and `body` is
  // ignored. A body that stays small goes out with its Content-Length like any other; a larger
  // one is sent in pieces as it is made (chunked, or up to the connection's close for HTTP/1.0).
  BodyProducer stream;
  // Close the connection once this answer is written.
  bool close_connection = false;

  std::uint64_t contentLength() const { return file ? file->length() : body.size(); }
};

// The reason phrase of a status code ("Not Found"); empty for codes it does not know.
std::string_view statusReason(int status);

// Whether a status may carry a body at all (not 1xx, 204 or 304).
bool statusAllowsBody(int status);

// The start of an answer's head as it goes on the wire: the status line and the answer's own
// fields, each ended by CRLF, without the fields the server sets itself (Content-Length,
// Connection, Transfer-Encoding). A CR or LF inside a name or value becomes a space. Returns
// whether the answer has a Date of its own.
bool appendHeadStart(std::string& out, const Response& response);

Response emptyResponse(int status);
Response textResponse(int status, std::string_view content_type, std::string body);

// A plain-text error: "text/plain; charset=utf-8", "X-Content-Type-Options: nosniff", the text
// followed by a line break.
Response plainTextError(int status, std::string_view text);

// The router's and file server's 404: plain text "404 page not found".
Response notFoundResponse();

// A JSON error body {"error":"..."} with the CORS headers the API sends everywhere; only for
// fixed messages of the HTTP layer (the message is written as is, not escaped).
Response corsJsonError(int status, std::string_view fixed_message);

}  // namespace zentrik::platform::http
