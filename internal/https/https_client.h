#pragma once
// The programs' one HTTPS client (libcurl). https only, also for redirects;
// certificate and host verification always on with the system trust store;
// no headers or bodies of its own.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "internal/result/result.h"

namespace pellora::https {

using Query = std::vector<std::pair<std::string, std::string>>;

// Percent-encodes `value` as a URL query value (blank as "+", as form encoding does).
std::string QueryEscape(std::string_view value);
// "https://" + host + path + "?" + k=v&k=v in the given order (no "?" when empty).
std::string BuildUrl(std::string_view host, std::string_view path, const Query& query);

struct Limits {
  std::chrono::milliseconds connect{10'000};   // 0: no bound
  std::chrono::milliseconds total{30'000};     // 0: no bound
  // Abort when slower than lowSpeedBytes per second for lowSpeedTime (0: off).
  long lowSpeedBytes = 0;
  std::chrono::seconds lowSpeedTime{0};
  // Bodies read into memory larger than this are refused (0: no bound).
  size_t maxBodyBytes = 1 << 20;
};

struct Response {
  long status = 0;    // HTTP status; callers mostly ignore it
  std::string body;
};

enum class Method { Get, Post };

// Sends the request and reads the whole body. Errors (no connection, TLS,
// time-out, not https, body too large) are values with readable texts.
Result<Response> Fetch(Method method, const std::string& url, const Limits& limits = {});

// Streams the body into the open file descriptor `fd`; returns the status.
Result<long> FetchToFile(const std::string& url, int fd, const Limits& limits);

}  // namespace pellora::https
