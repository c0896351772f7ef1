#pragma once
// The request log of the local test service: one JSON object per line,
// {"method","path","query","body","host","headers"}, flushed per line so a
// test can read it while the service runs.
#include <cstdio>
#include <mutex>
#include <string>

#include <httplib.h>

#include "internal/result/result.h"

namespace localservice {

class RequestLog {
 public:
  RequestLog() = default;
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;
  ~RequestLog();

  pellora::Status Open(const std::string& path);
  void Append(const httplib::Request& req);

 private:
  std::mutex mu_;
  std::FILE* file_ = nullptr;
};

// The request target split at the first "?": raw path and raw query.
std::string RawPath(const httplib::Request& req);
std::string RawQuery(const httplib::Request& req);

}  // namespace localservice
