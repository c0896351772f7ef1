#pragma once
// The scenario of the local test service: how each request is answered.
//
// A scenario file is one JSON object:
//   {
//     "routes": {
//       "GET /api/v2/service_domain": ANSWER,          method and path
//       "/api/v2/session_config": [ANSWER, ANSWER],    any method; a list is
//                                                      consumed in order, the
//                                                      last answer repeats
//       ...
//     },
//     "pages": ["/pellora"],        path prefixes that serve the join page
//                                   (default: just "/pellora")
//     "page_title": "text",         title the join page reports (optional)
//     "page_script": [STEP, ...],   steps the join page runs after loading
//     "page_scripts": {"name": [STEP, ...]}   steps chosen by the page's
//                                   address ("#script=name")
//     "page_report_to": "/path"     the page also sends each of its reports
//                                   to this path of its own service, as the
//                                   query text (a page that the launcher
//                                   does not trust has no console relay)
//   (steps: see the header of joinpage.html)
//   }
// ANSWER members (all optional):
//   "status"            HTTP status (default 200)
//   "body"              a string sent as it is, or any other JSON value sent
//                       as compact JSON (Content-Type application/json)
//   "file"              a file under --root sent as the body
//   "headers"           {"Name": "value"}; Content-Type here wins
//   "redirect"          a Location; status defaults to 302
//   "delay_ms"          wait before answering
//   "drop": true        close the connection without any answer
//   "drop_after_bytes"  send the header and that many body bytes, then close
//   "stall_after_bytes", "stall_ms"   send that many body bytes, wait, send the rest
//   "drip_ms"           send the body one byte at a time, this long apart
//   "endless": true     repeat the body (or file) without end, chunked, with
//                       no length announced
// In bodies, header values and redirects "{{host}}" becomes the request's
// Host header and "{{port}}" the port the service listens on.
// Paths without a route: /packages/<name> serves <name> from --root, the
// page prefixes serve the join page, anything else answers 404.
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/result/result.h"

namespace localservice {

struct Answer {
  int status = 200;
  std::optional<std::string> body;
  bool bodyIsJson = false;
  std::string file;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string redirect;
  int delayMs = 0;
  bool drop = false;
  long dropAfterBytes = -1;
  long stallAfterBytes = -1;
  int stallMs = 0;
  int dripMs = 0;
  bool endless = false;
};

class Scenario {
 public:
  static pellora::Result<std::shared_ptr<Scenario>> Load(const std::string& path);
  static pellora::Result<std::shared_ptr<Scenario>> Parse(const std::string& text);

  // The next answer for a request, consuming it from its list; nullopt when
  // no route names the path.
  std::optional<Answer> Next(const std::string& method, const std::string& path);
  bool IsPage(const std::string& path) const;
  // What the join page is served with: {"title", "steps", "scripts", "report_to"}.
  nlohmann::json PageConfig() const;

 private:
  struct Route {
    std::vector<Answer> answers;
    size_t next = 0;
  };
  std::mutex mu_;
  std::map<std::string, Route> routes_;  // "METHOD /path" or "/path"
  std::vector<std::string> pages_{"/pellora"};
  std::string pageTitle_ = "Join a support session";
  nlohmann::json pageScript_ = nlohmann::json::array();
  nlohmann::json pageScripts_ = nlohmann::json::object();
  std::string pageReportTo_;
};

}  // namespace localservice
