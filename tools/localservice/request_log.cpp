/*
 * Appends requests as one JSON line each to a stream opened in append mode. RawPath and RawQuery
 * split the target without decoding it, and the responder looks up routes with that same raw path.
 */
#include "tools/localservice/request_log.h"

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

namespace localservice {

RequestLog::~RequestLog() {
  if (file_) std::fclose(file_);
}

pellora::Status RequestLog::Open(const std::string& path) {
  file_ = std::fopen(path.c_str(), "a");
  if (!file_) return pellora::Error("cannot open request log " + path + ": " + std::strerror(errno));
  return pellora::Status::Ok();
}

std::string RawPath(const httplib::Request& req) {
  // A request without a target falls back to its parsed path.
  const std::string& t = req.target.empty() ? req.path : req.target;
  return t.substr(0, t.find('?'));
}

std::string RawQuery(const httplib::Request& req) {
  auto q = req.target.find('?');
  return q == std::string::npos ? std::string() : req.target.substr(q + 1);
}

void RequestLog::Append(const httplib::Request& req) {
  nlohmann::json headers = nlohmann::json::object();
  for (const auto& [name, value] : req.headers) {
    // httplib adds these itself; they never came from the client.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
      continue;
    headers[name] = value;
  }
  nlohmann::json line = {
      {"method", req.method}, {"path", RawPath(req)},      {"query", RawQuery(req)},
      {"body", req.body},     {"host", req.get_header_value("Host")}, {"headers", headers},
  };
  // Newlines inside a body are escaped, so the record stays on one line. Bytes that are not valid
  // UTF-8 are replaced; the default handler would throw on them.
  std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The text is built before locking, so threads wait only for the write.
  std::lock_guard<std::mutex> lock(mu_);
  if (!file_) return;
  std::fputs(text.c_str(), file_);
  std::fputc('\n', file_);
  std::fflush(file_);
}

}  // namespace localservice
