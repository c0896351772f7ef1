#pragma once
// Turns each request into the answer the current scenario gives for it.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include <httplib.h>

#include "tools/localservice/request_log.h"
#include "tools/localservice/scenario.h"

namespace localservice {

class Responder {
 public:
  Responder(std::string root, RequestLog& log) : root_(std::move(root)), log_(log) {}

  void SetScenario(std::shared_ptr<Scenario> s);
  void SetPort(int port) { port_ = port; }
  // Ends waits in progress (delays, stalls) when the service stops.
  void Stop() { stopping_ = true; }

  void Handle(const httplib::Request& req, httplib::Response& res);

 private:
  std::shared_ptr<Scenario> Current();
  void Answer(const httplib::Request& req, httplib::Response& res, const localservice::Answer& a);
  void ServeFile(const std::string& relative, httplib::Response& res, int status);
  std::string Expand(std::string text, const httplib::Request& req) const;
  void Sleep(int ms) const;

  std::string root_;
  RequestLog& log_;
  std::mutex mu_;
  std::shared_ptr<Scenario> scenario_;
  std::atomic<int> port_{0};
  std::atomic<bool> stopping_{false};
};

// The join page compiled into the service.
extern const char* const kJoinPage;

}  // namespace localservice
