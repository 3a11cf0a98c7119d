/*
 * Sends one blocking HTTP request through a libcurl easy handle and gathers the answer.
 * httpRequest turns the request into curl options and points the header, body and socket callbacks
 * at one Transfer on its own stack. While curl runs, they store headers and body, enforce the size
 * cap and, when asked, vet connections. Afterwards the flags left in the Transfer tell a capped
 * body or a refused address from an ordinary curl failure. The masking functions strip a secret
 * from error text before a caller passes it on.
 */
#include "platform/http_client.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace zentrik::platform {
namespace {

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  // The size test comes first because std::equal reads as many characters from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// "Post", "Get": the verb as transport errors of this server have always named it.
std::string displayMethod(std::string_view method) {
  std::string out;
  for (char c : method) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

std::string trimSpace(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n'))
    --e;
  return std::string(s.substr(b, e - b));
}

struct Transfer {
  HttpResponse response;
  size_t cap = 0;
  bool over_cap = false;
  const DestinationFilter* destinations = nullptr;
  bool last_refused = false;  // the filter refused the latest connection curl tried
};

// curl calls this for every connection it makes, with the address it is about to connect the
// socket to: the one place where the check sees exactly what is connected to.
curl_socket_t onOpenSocket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  if (purpose != CURLSOCKTYPE_IPCXN ||
      !t->destinations->allows(&address->addr, static_cast<socklen_t>(address->addrlen))) {
    t->last_refused = true;
    return CURL_SOCKET_BAD;
  }
  // Curl may try several addresses for one name. Clearing the flag on an allowed one means that
  // "refused, then allowed but unreachable" is reported as the plain connection error.
  t->last_refused = false;
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  // Cannot wrap, since the body never grows past cap. With cap 10, 8 bytes held and 5 arriving,
  // room is 2: two bytes are kept and the transfer ends. A body of exactly 10 bytes passes without
  // being marked truncated.
  size_t room = t->cap - t->response.body.size();
  if (n > room) {
    t->response.body.append(data, room);
    t->over_cap = true;
    return 0;  // makes curl stop with CURLE_WRITE_ERROR; what fitted is kept
  }
  t->response.body.append(data, n);
  return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line: an earlier answer (a redirect, a 100 Continue) is left behind.
    t->response.headers.clear();
    return n;
  }
  size_t colon = line.find(':');
  // The blank line that ends the headers has no colon and is skipped. "Content-Type:
  // text/html\r\n" is stored as "Content-Type" and "text/html".
  if (colon != std::string_view::npos && colon > 0) {
    t->response.headers.emplace_back(trimSpace(line.substr(0, colon)),
                                     trimSpace(line.substr(colon + 1)));
  }
  return n;
}

// A non-zero result makes curl abort the transfer, which httpRequest then reports as a failure.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

void initHttpClient() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (equalsIgnoreCase(k, name)) return v;
  return {};
}

Result<HttpResponse> httpRequest(const HttpRequest& request) {
  initHttpClient();
  auto fail = [&](std::string_view reason) {
    return errorf("{} \"{}\": {}", displayMethod(request.method), request.url, reason);
  };

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return fail("cannot create a transfer handle");
  CURL* c = easy.get();

  Transfer transfer;
  transfer.cap = request.max_response_bytes;
  char errbuf[CURL_ERROR_SIZE] = {0};

  std::unique_ptr<curl_slist, ListDeleter> header_list;
  for (const auto& [name, value] : request.headers) {
    // Curl takes "Name:" with nothing after it as an order to leave that header out; "Name;" is
    // its way to send one with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* next = curl_slist_append(header_list.get(), line.c_str());
    if (!next) return fail("out of memory");
    // Appending to a non-empty list returns the same head pointer, so a plain reset(next) would
    // free the list just extended. Until this point the old list stays owned, which covers the
    // early return above.
    header_list.release();
    header_list.reset(next);
  }
  // curl would otherwise hold larger bodies back waiting for "100 Continue".
  if (curl_slist* next = curl_slist_append(header_list.get(), "Expect:")) {
    header_list.release();
    header_list.reset(next);
  }

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  if (request.max_redirects > 0) {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects));
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  if (request.destinations) {
    // Points into the caller's request, which outlives the transfer because curl_easy_perform
    // returns only when it is over.
    transfer.destinations = &*request.destinations;
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_PROXY, "");
  }
  if (request.decode_content) curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  if (request.cancel) {
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(request.cancel));
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }

  const std::string method = upper(request.method);
  if (method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    // Sending HEAD as a custom verb would leave curl waiting for a body that never comes.
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (method == "POST") {
    // The explicit size lets a body contain zero bytes. Curl does not copy the data, so
    // request.body must stay unchanged until the transfer ends.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (!request.body.empty()) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    }
  }

  CURLcode rc = curl_easy_perform(c);
  // The body callback stopped the transfer on purpose, so this counts as an answer, with its
  // status and headers kept.
  if (rc == CURLE_WRITE_ERROR && transfer.over_cap) {
    transfer.response.truncated = true;
  } else if (rc == CURLE_COULDNT_CONNECT && transfer.last_refused) {
    return fail(kDestinationNotAllowed);
  } else if (rc != CURLE_OK) {
    std::string reason = errbuf[0] != '\0' ? trimSpace(errbuf) : curl_easy_strerror(rc);
    return fail(reason);
  }

  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status = status;
  char* effective = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
    transfer.response.url = effective;
  return std::move(transfer.response);
}

std::string maskSecret(std::string_view text, std::string_view secret,
                       std::string_view replacement) {
  std::string out(text);
  if (secret.empty()) return out;
  size_t pos = 0;
  while ((pos = out.find(secret, pos)) != std::string::npos) {
    out.replace(pos, secret.size(), replacement);
    // Skips what was just inserted, so a replacement that contains the secret cannot loop forever:
    // "aXb" with "X" replaced by "<X>" gives "a<X>b".
    pos += replacement.size();
  }
  return out;
}

Error maskSecret(Error error, std::string_view secret, std::string_view replacement) {
  error.message = maskSecret(error.message, secret, replacement);
  // The cause is held as const, so a masked copy is built level by level and other holders of the
  // chain see no change.
  if (error.cause)
    error.cause = std::make_shared<const Error>(maskSecret(*error.cause, secret, replacement));
  return error;
}

}  // namespace zentrik::platform
