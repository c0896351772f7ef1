#pragma once
// The programs' one HTTPS client (libcurl). https only, also for redirects
// (an http address fails before any request); redirects are followed;
// certificate and host verification always on with the system trust store;
// no headers or bodies of its own; proxy variables as libcurl reads them.
// Safe to use from several threads, one request per call.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/cancel/cancellation.h"
#include "internal/result/result.h"

namespace pellora::https {

using Query = std::vector<std::pair<std::string, std::string>>;

// Percent-encodes `value` as a URL query value: A-Z a-z 0-9 - _ . ~ stay,
// a blank becomes "+", every other byte %XX with upper-case digits.
std::string QueryEscape(std::string_view value);
// "https://" + host + path + "?" + k=v&k=v in the given order, keys and
// values escaped with QueryEscape (no "?" when the query is empty).
std::string BuildUrl(std::string_view host, std::string_view path, const Query& query);

// Bounds of one request. The defaults suit service requests with JSON answers.
struct Limits {
  std::chrono::milliseconds connect{10'000};   // 0: libcurl's own (300 s)
  std::chrono::milliseconds total{30'000};     // 0: no bound
  // Abort when slower than lowSpeedBytes per second for lowSpeedTime (0: off).
  long lowSpeedBytes = 0;
  std::chrono::seconds lowSpeedTime{0};
  // Bodies larger than this are refused (0: no bound): up front when their
  // length is announced, else once that much has come.
  size_t maxBodyBytes = 1 << 20;
  // Ends the request within about a second once set (nullptr: never).
  const Cancellation* cancel = nullptr;
};

// The largest package downloaded; a body without a length announced is cut
// off here rather than filling the disk.
inline constexpr size_t kMaxDownloadBytes = size_t{1} << 30;

// For package downloads: 10 s to connect, aborted when slower than 1 KiB/s
// for 60 s, half an hour in all, and at most kMaxDownloadBytes.
inline Limits DownloadLimits() {
  Limits l;
  l.total = std::chrono::minutes{30};
  l.lowSpeedBytes = 1024;
  l.lowSpeedTime = std::chrono::seconds{60};
  l.maxBodyBytes = kMaxDownloadBytes;
  return l;
}

struct Response {
  long status = 0;    // HTTP status; callers mostly ignore it
  std::string body;
};

enum class Method { Get, Post };

// Sends the request and reads the whole body, whatever the status. Errors
// (not https, no connection, TLS, time-out, body too large) are values with
// readable texts: the method, the address without its query (which carries
// secrets) and libcurl's description.
Result<Response> Fetch(Method method, const std::string& url, const Limits& limits = {});

// Whether an error of Fetch or FetchToFile is the refusal of a body over
// maxBodyBytes (the request went through; the answer was not read whole).
bool IsBodyTooLarge(const Error& error);

// Whether an error of Fetch came after the answer's headers had all arrived:
// the body was cut short, failed to arrive in time or was too large. Such a
// text reads "<method> <address>: reading the response body: <cause>".
bool IsBodyReadFailure(const Error& error);

// Streams the body into the open file descriptor `fd` (at its current
// offset; the caller truncates) and returns the HTTP status, which the
// caller checks: a 404 page is written like any other body. What was
// written before a failure stays for the caller to remove.
Result<long> FetchToFile(const std::string& url, int fd, const Limits& limits);

}  // namespace pellora::https
