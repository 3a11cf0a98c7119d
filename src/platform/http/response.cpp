/*
 * Builds the answers handlers and the router give, and serializes the start of an answer's head.
 * The small builders fill a Response by value, setting status, fields and body, so the caller owns
 * the result outright. appendHeadStart then turns such a Response into wire text, taking the
 * phrase from statusReason and passing names and values through appendFieldText on the way. The
 * same text can be kept and sent again, as Route::preflight does for a fixed answer.
 */
#include "platform/http/response.h"

#include <unistd.h>

#include <charconv>
#include <cstring>

namespace zentrik::platform::http {

// A negative descriptor means there is nothing to close. Copying is deleted, so no second FileBody
// made from this one can close the same descriptor again.
FileBody::~FileBody() {
  if (fd_ >= 0) ::close(fd_);
}

std::string_view statusReason(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "";
  }
}

bool statusAllowsBody(int status) {
  // The whole range 100 to 199 is excluded, so 103 gives false although statusReason has no phrase
  // for it.
  return !(status >= 100 && status < 200) && status != 204 && status != 304;
}

Response emptyResponse(int status) {
  Response r;
  r.status = status;
  return r;
}

namespace {

// Header text from a handler goes on the wire; a CR or LF in it would let outside text
// (a redirect target, a file name) add fields of its own.
void appendFieldText(std::string& out, std::string_view text) {
  // The scan below starts here, not at 0: `out` already holds CRLFs that end earlier lines, and
  // those must stay.
  std::size_t start = out.size();
  out.append(text);
  // Nearly every text has neither: two memchr find that faster than a look at every byte.
  if (std::memchr(text.data(), '\r', text.size()) == nullptr &&
      std::memchr(text.data(), '\n', text.size()) == nullptr)
    return;
  for (std::size_t i = start; i < out.size(); ++i)
    if (out[i] == '\r' || out[i] == '\n') out[i] = ' ';
}

}  // namespace

bool appendHeadStart(std::string& out, const Response& response) {
  // Large enough for any int, sign included. to_chars writes no terminating zero, which is why the
  // digits are appended as the range from `status` to `end`.
  char status[24];
  auto [end, ec] = std::to_chars(status, status + sizeof status, response.status);
  out.append("HTTP/1.1 ").append(status, end).push_back(' ');
  // Status 404 gives "HTTP/1.1 404 Not Found". A code without a phrase still keeps the space after
  // the number, which the status line requires.
  out.append(statusReason(response.status)).append("\r\n");
  bool has_date = false;
  for (auto [name, value] : response.headers) {
    if (equalsIgnoreCase(name, "Content-Length") || equalsIgnoreCase(name, "Connection") ||
        equalsIgnoreCase(name, "Transfer-Encoding"))
      continue;
    // Noted so the caller can tell whether it must still supply a Date; the field itself is
    // written like the others.
    if (equalsIgnoreCase(name, "Date")) has_date = true;
    appendFieldText(out, name);
    out.append(": ");
    appendFieldText(out, value);
    out.append("\r\n");
  }
  return has_date;
}

Response textResponse(int status, std::string_view content_type, std::string body) {
  Response r;
  r.status = status;
  r.headers.set("Content-Type", content_type);
  // The body arrives by value and is moved on, so a caller that hands over a temporary pays for no
  // copy of the text.
  r.body = std::move(body);
  return r;
}

Response plainTextError(int status, std::string_view text) {
  Response r;
  r.status = status;
  r.headers.add("Content-Type", "text/plain; charset=utf-8");
  // Tells browsers not to guess another type from the content, so error text that contains markup
  // is not rendered as HTML.
  r.headers.add("X-Content-Type-Options", "nosniff");
  r.body.reserve(text.size() + 1);
  r.body.append(text);
  r.body.push_back('\n');
  return r;
}

Response notFoundResponse() { return plainTextError(404, "404 page not found"); }

Response corsJsonError(int status, std::string_view fixed_message) {
  Response r;
  r.status = status;
  r.headers.add("Access-Control-Allow-Origin", "*");
  r.headers.add("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
  r.headers.add("Access-Control-Allow-Headers", "Content-Type, Authorization");
  r.headers.add("Content-Type", "application/json");
  // 13 is the fixed text around the message: 10 characters up to its opening quote, then the
  // closing quote, the brace and the line break.
  r.body.reserve(fixed_message.size() + 13);
  r.body.append("{\"error\":\"").append(fixed_message).append("\"}\n");
  return r;
}

}  // namespace zentrik::platform::http
