/*
 * Answers a request in a fixed order: the scenario's next answer, then a file below /packages/,
 * then the join page, else 404. Answer builds body and headers first; for endless, dripped, cut or
 * stalled answers it then moves the body into a provider that the server calls after Handle has
 * returned. Handlers run on several threads, so the scenario pointer is taken under a mutex and
 * the port and stop flag are atomics.
 */
#include "tools/localservice/responder.h"

#include <dirent.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <strings.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace localservice {
namespace {

// The -1 for other address families can't equal a real port, so such sockets don't match in
// ConnectionFd.
int PortOf(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return -1;
}

// The socket of the request's connection: from TLS directly, else the one
// whose two ports match the request's.
int ConnectionFd(const httplib::Request& req) {
  if (req.ssl) return SSL_get_fd(req.ssl);
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  int found = -1;
  while (dirent* e = readdir(d)) {
    int fd = std::atoi(e->d_name);
    if (fd <= 2) continue;
    sockaddr_storage peer{}, self{};
    socklen_t pl = sizeof peer, sl = sizeof self;
    // Fails for descriptors that are not connected sockets, which skips files and the listening
    // socket.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&self), &sl) != 0) continue;
    if (PortOf(peer) == req.remote_port && PortOf(self) == req.local_port) {
      found = fd;
      break;
    }
  }
  closedir(d);
  return found;
}

void CloseConnection(const httplib::Request& req) {
  int fd = ConnectionFd(req);
  // Shut down, not closed: the server still owns the descriptor and closes it itself. A close here
  // could free the number for another connection.
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

std::string ContentTypeFor(const std::string& name) {
  auto ends = [&](const char* s) {
    std::string x(s);
    return name.size() >= x.size() && name.compare(name.size() - x.size(), x.size(), x) == 0;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".json")) return "application/json";
  if (ends(".zip")) return "application/zip";
  if (ends(".gz") || ends(".tgz")) return "application/gzip";
  return "application/octet-stream";
}

// Only whole parts are compared: "a/../b" is refused, while "a..b" passes.
bool SafeRelative(const std::string& p) {
  if (p.empty() || p[0] == '/') return false;
  std::stringstream ss(p);
  std::string part;
  while (std::getline(ss, part, '/'))
    if (part == "..") return false;
  return true;
}

// The page with the scenario's title and steps in its config block. The
// JSON is made safe inside <script> by escaping "<", ">" and "&".
std::string JoinPage(const Scenario& scenario) {
  std::string config = scenario.PageConfig().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string safe;
  for (char c : config) {
    if (c == '<') safe += "\\u003c";
    else if (c == '>') safe += "\\u003e";
    else if (c == '&') safe += "\\u0026";
    else safe += c;
  }
  std::string page = kJoinPage;
  const std::string marker = "/*PELLORA_CONFIG*/";
  auto at = page.find(marker);
  if (at != std::string::npos) page.replace(at, marker.size(), safe);
  return page;
}

}  // namespace

void Responder::SetScenario(std::shared_ptr<Scenario> s) {
  std::lock_guard<std::mutex> lock(mu_);
  scenario_ = std::move(s);
}

std::shared_ptr<Scenario> Responder::Current() {
  std::lock_guard<std::mutex> lock(mu_);
  return scenario_;
}

// Waits in steps of 10 ms, so Stop cuts a long delay short. Zero or a negative value returns at
// once.
void Responder::Sleep(int ms) const {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!stopping_ && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

std::string Responder::Expand(std::string text, const httplib::Request& req) const {
  auto replace = [&](const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a value that contains its own placeholder
    // can't loop forever. With port 8080, "p={{port}}" becomes "p=8080".
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  };
  replace("{{host}}", req.get_header_value("Host"));
  replace("{{port}}", std::to_string(port_.load()));
  return text;
}

void Responder::Handle(const httplib::Request& req, httplib::Response& res) {
  // Logged before an answer is chosen, so dropped and unmatched requests are in the log too.
  log_.Append(req);
  // This shared pointer keeps the scenario alive for the whole request, even if a reload swaps in
  // another meanwhile.
  auto scenario = Current();
  std::string path = RawPath(req);
  if (auto a = scenario->Next(req.method, path)) {
    Answer(req, res, *a);
    return;
  }
  // 10 is the length of "/packages/", so "/packages/a.zip" asks for "a.zip" below the root.
  if (path.rfind("/packages/", 0) == 0) {
    ServeFile(path.substr(10), res, 200);
    return;
  }
  if (scenario->IsPage(path)) {
    res.set_content(JoinPage(*scenario), "text/html; charset=utf-8");
    return;
  }
  res.status = 404;
  res.set_content("not found\n", "text/plain");
}

// The given status is used only once the file has been opened; no root, a refused path and an
// unreadable file all give the same 404.
void Responder::ServeFile(const std::string& relative, httplib::Response& res, int status) {
  if (root_.empty() || !SafeRelative(relative)) {
    res.status = 404;
    res.set_content("not found\n", "text/plain");
    return;
  }
  std::ifstream in(root_ + "/" + relative, std::ios::binary);
  if (!in) {
    res.status = 404;
    res.set_content("not found\n", "text/plain");
    return;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  res.status = status;
  res.set_content(ss.str(), ContentTypeFor(relative));
}

// When several effects are set, the first in this order wins: drop, endless, drip, cut, stall. The
// delay comes before all of them.
void Responder::Answer(const httplib::Request& req, httplib::Response& res, const localservice::Answer& a) {
  if (a.delayMs > 0) Sleep(a.delayMs);
  if (a.drop) {
    CloseConnection(req);
    return;
  }
  std::string contentType;
  for (const auto& [name, value] : a.headers) {
    if (strcasecmp(name.c_str(), "Content-Type") == 0) contentType = value;
  }
  if (!a.file.empty()) {
    ServeFile(a.file, res, a.status);
  } else {
    res.status = a.status;
    // Placeholders are filled in for inline bodies but not for files, which go out byte for byte.
    std::string body = a.body ? Expand(*a.body, req) : std::string();
    if (contentType.empty()) contentType = a.bodyIsJson ? "application/json" : "text/plain; charset=utf-8";
    res.set_content(body, contentType);
  }
  for (const auto& [name, value] : a.headers) {
    if (strcasecmp(name.c_str(), "Content-Type") == 0) {
      res.set_header("Content-Type", value);
      continue;
    }
    res.set_header(name, Expand(value, req));
  }
  if (!a.redirect.empty()) res.set_header("Location", Expand(a.redirect, req));

  // The body is doubled until it has at least 65536 bytes: 1000 bytes grow to 128000. An empty
  // body gets zero bytes instead, since doubling nothing would never end. Sending goes on until
  // Stop or a failed write.
  if (a.endless) {
    // Chunked, so no length tells the client where the body ends.
    auto unit = std::make_shared<std::string>(res.body.empty() ? std::string(65536, '\0') : std::move(res.body));
    while (unit->size() < 65536) *unit += *unit;
    res.body.clear();
    res.set_chunked_content_provider(res.get_header_value("Content-Type"),
        [this, unit](size_t, httplib::DataSink& sink) { return !stopping_ && sink.write(unit->data(), unit->size()); });
    return;
  }
  if (a.dripMs > 0) {
    auto body = std::make_shared<std::string>(std::move(res.body));
    res.body.clear();
    int dripMs = a.dripMs;
    // The server calls the provider again with the offset moved on by what was written. One byte
    // goes out per call, so 5 bytes at 100 ms take about half a second.
    res.set_content_provider(body->size(), res.get_header_value("Content-Type"),
        [this, body, dripMs](size_t offset, size_t, httplib::DataSink& sink) {
          if (offset >= body->size()) return true;
          Sleep(dripMs);
          return !stopping_ && sink.write(body->data() + offset, 1);
        });
    return;
  }
  // Negative means not set; 0 is a real value that cuts or stalls before the first body byte.
  if (a.dropAfterBytes < 0 && a.stallAfterBytes < 0) return;
  // Streamed with the full length announced, so a client notices the cut.
  auto body = std::make_shared<std::string>(std::move(res.body));
  res.body.clear();
  std::string type = res.get_header_value("Content-Type");
  long dropAt = a.dropAfterBytes, stallAt = a.stallAfterBytes;
  int stallMs = a.stallMs;
  // The provider runs after this function returns, so the request must outlive the writing of the
  // response.
  const httplib::Request* request = &req;
  res.set_content_provider(body->size(), type,
      [this, body, dropAt, stallAt, stallMs, request](size_t offset, size_t, httplib::DataSink& sink) {
        size_t size = body->size();
        if (dropAt >= 0) {
          // With a cut at 4 in a 10-byte body, bytes 0 to 3 go out and the connection is shut down
          // while the client still expects 6 more.
          size_t n = std::min(size, static_cast<size_t>(dropAt));
          if (offset < n) sink.write(body->data() + offset, n - offset);
          CloseConnection(*request);
          return false;
        }
        // A stall at 4 in a 10-byte body takes two calls: the first sends 4 bytes, the second
        // starts at offset 4, waits and sends the other 6. A stall point at or past the end sends
        // everything in the first call, without a wait.
        size_t first = std::min(size, static_cast<size_t>(stallAt));
        if (offset < first) {
          sink.write(body->data() + offset, first - offset);
          return true;
        }
        Sleep(stallMs);
        if (offset < size) sink.write(body->data() + offset, size - offset);
        return true;
      });
}

}  // namespace localservice
