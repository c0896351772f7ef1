#include "internal/https/https_client.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include "internal/systemlibs/curl_symbols.h"
#include "internal/systemlibs/system_libraries.h"

namespace pellora::https {
namespace {

using namespace systemlibs;

struct EasyFree {
  void operator()(CURL* c) const { dl_curl_easy_cleanup(c); }
};
struct ListFree {
  void operator()(curl_slist* l) const { dl_curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;
using HeaderList = std::unique_ptr<curl_slist, ListFree>;

// Starts libcurl once per process, also when several threads arrive together. The result is kept
// in a static, so a failed start is reported to each later caller rather than tried again.
Status GlobalInit() {
  if (Status s = LoadCurl(); !s) return s;
  static std::once_flag once;
  static CURLcode code = CURLE_OK;
  std::call_once(once, [] { code = dl_curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (code != CURLE_OK) return Error(std::string("cannot start the HTTPS client: ") + dl_curl_easy_strerror(code));
  return Status::Ok();
}

// The address as messages show it: without the query and fragment, which
// carry tokens and session keys.
std::string ForMessages(const std::string& url) {
  return url.substr(0, url.find_first_of("?#"));
}

bool IsHttps(const std::string& url) {
  static const char kScheme[] = "https://";
  // An address of just the scheme is refused too, and the length check keeps url[i] in range.
  if (url.size() <= sizeof kScheme - 1) return false;
  for (size_t i = 0; i < sizeof kScheme - 1; ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return false;
  }
  return true;
}

// Where the body goes: a string with a size bound, or a file descriptor.
struct Sink {
  std::string* body = nullptr;
  size_t maxBytes = 0;
  bool tooLarge = false;
  int fd = -1;
  size_t written = 0;  // bytes given to fd so far
  int writeErrno = 0;
  // The headers of the answer that ends the exchange (no redirect, no
  // interim 1xx) have all arrived: a failure from here on is in the body.
  long headerStatus = 0;
  bool finalHeadersDone = false;
};

// Follows the header blocks as they arrive: a status line starts one, an
// empty line ends it.
size_t HeaderLine(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.substr(0, 5) == "HTTP/") {
    sink->finalHeadersDone = false;
    const size_t space = line.find(' ');
    // "HTTP/1.1 301 Moved" gives 301; a line without a blank gives 0, which does not count as
    // final.
    const std::string code(space == std::string_view::npos ? std::string_view() : line.substr(space + 1, 3));
    sink->headerStatus = std::strtol(code.c_str(), nullptr, 10);
  } else if (line == "\r\n" || line == "\n") {
    const long s = sink->headerStatus;
    // After a 301 that is followed, the next status line starts over, so only the 200 at the end
    // sets this.
    sink->finalHeadersDone = s >= 200 && !(s >= 300 && s < 400);
  }
  return n;
}

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  if (sink->body) {
    // A body of exactly maxBytes is still accepted; zero turns the bound off.
    if (sink->maxBytes && sink->body->size() + n > sink->maxBytes) {
      sink->tooLarge = true;
      return 0;  // ends the transfer with a write error
    }
    sink->body->append(data, n);
    return n;
  }
  // Tested before writing, so a chunk that would cross the bound leaves nothing of itself in the
  // file.
  if (sink->maxBytes && sink->written + n > sink->maxBytes) {
    sink->tooLarge = true;
    return 0;
  }
  sink->written += n;
  size_t done = 0;
  // write may take only part of the chunk, so the rest is offered again until all n bytes are out;
  // libcurl treats a smaller return value as failure.
  while (done < n) {
    ssize_t w = ::write(sink->fd, data + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      // Kept at once, because later calls can change errno before Perform builds its message.
      sink->writeErrno = errno;
      return 0;
    }
    done += static_cast<size_t>(w);
  }
  return n;
}

// IsBodyTooLarge and IsBodyReadFailure search for these phrases, so code that wraps or rewords an
// error has to leave them intact.
constexpr char kTooLarge[] = "refused: the response body is larger than ";
constexpr char kReadingBody[] = "reading the response body: ";

// https only, also for redirects. libcurl before 7.85 (Ubuntu 22.04, RHEL 9)
// knows only the older bit-mask options.
bool OnlyHttps(CURL* c) {
  CURLcode rc = dl_curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  // Only an unknown option leads to the older settings; another failure makes the function return
  // false and Perform give up.
  if (rc == CURLE_UNKNOWN_OPTION) {
    return dl_curl_easy_setopt(c, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTPS)) == CURLE_OK &&
           dl_curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS, static_cast<long>(CURLPROTO_HTTPS)) == CURLE_OK;
  }
  return rc == CURLE_OK && dl_curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK;
}

// libcurl asks about once a second, and whenever data moves.
int StopWhenCancelled(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return IsCancelled(static_cast<const Cancellation*>(cancel)) ? 1 : 0;
}

const char* MethodName(Method m) { return m == Method::Post ? "POST" : "GET"; }

Result<long> Perform(Method method, const std::string& url, const Limits& limits, Sink& sink) {
  const std::string what = std::string(MethodName(method)) + " " + ForMessages(url);
  if (!IsHttps(url)) return Error(what + ": refused: only https addresses are allowed");
  if (Status s = GlobalInit(); !s) return Error::Wrap(what, s.error());

  Easy easy(dl_curl_easy_init());
  if (!easy) return Error(what + ": cannot create an HTTPS request");
  CURL* c = easy.get();
  char errbuf[CURL_ERROR_SIZE] = {0};

  // No headers of our own: drop the Accept curl adds, and the Content-Type
  // it adds to a POST without a body.
  curl_slist* raw = dl_curl_slist_append(nullptr, "Accept:");
  if (raw && method == Method::Post) raw = dl_curl_slist_append(raw, "Content-Type:");
  HeaderList headers(raw);
  if (!headers) return Error(what + ": out of memory");

  bool ok = dl_curl_easy_setopt(c, CURLOPT_URL, url.c_str()) == CURLE_OK &&
            OnlyHttps(c) &&
            dl_curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
            dl_curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
            dl_curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            dl_curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
            dl_curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            dl_curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf) == CURLE_OK &&
            dl_curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
            dl_curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count())) == CURLE_OK &&
            dl_curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count())) == CURLE_OK &&
            dl_curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteBody) == CURLE_OK &&
            dl_curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink) == CURLE_OK &&
            dl_curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, HeaderLine) == CURLE_OK &&
            dl_curl_easy_setopt(c, CURLOPT_HEADERDATA, &sink) == CURLE_OK &&
            // A proxy's answer to CONNECT is no answer of the service.
            dl_curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK;
  if (ok && limits.lowSpeedBytes > 0 && limits.lowSpeedTime.count() > 0) {
    ok = dl_curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedBytes) == CURLE_OK &&
         dl_curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.lowSpeedTime.count())) == CURLE_OK;
  }
  if (ok && sink.maxBytes) {
    // Refuses up front when the announced length is already too large.
    ok = dl_curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.maxBytes)) == CURLE_OK;
  }
  if (ok && method == Method::Post) {
    ok = dl_curl_easy_setopt(c, CURLOPT_POST, 1L) == CURLE_OK &&
         dl_curl_easy_setopt(c, CURLOPT_POSTFIELDS, "") == CURLE_OK &&
         dl_curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, 0L) == CURLE_OK;
  }
  if (ok && limits.cancel) {
    ok = dl_curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, StopWhenCancelled) == CURLE_OK &&
         dl_curl_easy_setopt(c, CURLOPT_XFERINFODATA, limits.cancel) == CURLE_OK &&
         dl_curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
  }
  if (!ok) return Error(what + ": the HTTPS library refused a required setting");

  CURLcode rc = dl_curl_easy_perform(c);
  if (rc == CURLE_ABORTED_BY_CALLBACK && IsCancelled(limits.cancel)) return Error(what + ": cancelled");
  if (sink.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
    return Error(what + ": " + kTooLarge + std::to_string(sink.maxBytes) + " bytes", ErrorCode::BodyTooLarge);
  }
  if (sink.writeErrno) return Error(what + ": writing the response body: " + std::strerror(sink.writeErrno));
  if (rc != CURLE_OK) {
    std::string text = dl_curl_easy_strerror(rc);
    if (errbuf[0] && text != errbuf) text += std::string(": ") + errbuf;
    return Error(what + ": " + (sink.finalHeadersDone ? kReadingBody : "") + text,
                 sink.finalHeadersDone ? ErrorCode::BodyCutShort : ErrorCode::Unspecified);
  }
  long status = 0;
  dl_curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

}  // namespace

Result<Response> Fetch(Method method, const std::string& url, const Limits& limits) {
  Response response;
  Sink sink;
  sink.body = &response.body;
  sink.maxBytes = limits.maxBodyBytes;
  auto status = Perform(method, url, limits, sink);
  if (!status) return status.error();
  response.status = *status;
  return response;
}

bool IsBodyTooLarge(const Error& error) {
  return error.code() == ErrorCode::BodyTooLarge;
}

bool IsBodyReadFailure(const Error& error) {
  return IsBodyTooLarge(error) || error.code() == ErrorCode::BodyCutShort;
}

// Leaving sink.body null is what makes WriteBody use the descriptor.
Result<long> FetchToFile(const std::string& url, int fd, const Limits& limits) {
  if (fd < 0) return Error("GET " + ForMessages(url) + ": no file to write the download to");
  Sink sink;
  sink.fd = fd;
  sink.maxBytes = limits.maxBodyBytes;
  return Perform(Method::Get, url, limits, sink);
}

}  // namespace pellora::https
