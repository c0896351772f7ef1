#include "test_https_local_service.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace net_test {

fs::path TrustedCaDir() { return TEST_CA_DIR; }

bool InsideTestCaNamespace() { return fs::exists("/etc/ssl/certs/pellora-test-ca.pem"); }

std::string MakeCa(const fs::path& dir) {
  pellora::process::Command command;
  command.argv = {WITH_TEST_CA_PATH, dir.string()};
  command.out = pellora::process::Stream::Pipe;
  command.errToOut = true;
  auto run = pellora::process::RunCapture(command);
  if (!run) return run.error().text();
  if (!run->exit.success()) return "with-test-ca: " + run->exit.text() + ": " + run->output;
  return "";
}

LocalService::LocalService(const nlohmann::json& scenario, ServiceOptions options)
    : bind_(options.bind), tls_(options.tls) {
  root_ = dir_.path() / "root";
  fs::create_directories(root_);
  std::ofstream(dir_.path() / "scenario.json") << scenario.dump();
  fs::path ca = options.caDir.empty() ? TrustedCaDir() : options.caDir;
  // An existing server.pem is taken as it is, so several services can share one CA directory.
  if (tls_ && !fs::exists(ca / "server.pem")) {
    if (std::string why = MakeCa(ca); !why.empty()) {
      failure_ = why;
      return;
    }
  }
  pellora::process::Command command;
  // Port 0 leaves the choice of a free port to the system; the number comes back through the port
  // file.
  command.argv = {LOCALSERVICE_PATH, "--port", "0", "--bind", bind_,
               "--port-file", (dir_.path() / "port").string(),
               "--scenario", (dir_.path() / "scenario.json").string(),
               "--log", (dir_.path() / "requests.jsonl").string(), "--root", root_.string()};
  if (tls_) {
    command.argv.push_back("--cert");
    command.argv.push_back((ca / "server.pem").string());
    command.argv.push_back("--key");
    command.argv.push_back((ca / "server.key").string());
  }
  command.out = pellora::process::Stream::Pipe;
  auto child = pellora::process::Spawn(command);
  if (!child) {
    failure_ = child.error().text();
    return;
  }
  child_ = std::move(*child);

  // Up to 15 s for the line "ready".
  std::string seen;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (seen.find("ready\n") == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      failure_ = "localservice did not get ready";
      return;
    }
    pollfd p{child_.outputFd(), POLLIN, 0};
    // A timeout or an interrupted poll goes back to the loop head, where the fixed deadline
    // decides.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[256];
    ssize_t n = ::read(child_.outputFd(), buf, sizeof buf);
    if (n <= 0) {
      failure_ = "localservice ended before it was ready";
      return;
    }
    // Collected across reads, because a pipe may deliver "rea" and "dy\n" separately.
    seen.append(buf, static_cast<size_t>(n));
  }
  std::ifstream portFile(dir_.path() / "port");
  portFile >> port_;
  if (port_ <= 0) failure_ = "localservice wrote no port";
}

LocalService::~LocalService() {
  if (child_.pid() > 0) child_.Terminate(std::chrono::milliseconds(2000));
}

std::string LocalService::url(const std::string& pathAndQuery) const {
  return std::string(tls_ ? "https://" : "http://") + host() + pathAndQuery;
}

std::vector<nlohmann::json> LocalService::Requests() const {
  std::vector<nlohmann::json> out;
  std::ifstream in(dir_.path() / "requests.jsonl");
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  return out;
}

std::string QueryUnescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size()) {
      // "%2B" becomes "+". A "%" with fewer than two characters after it is copied unchanged.
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string QueryValue(const std::string& query, const std::string& key) {
  std::stringstream ss(query);
  for (std::string part; std::getline(ss, part, '&');) {
    auto eq = part.find('=');
    // The first match wins, and only the first "=" splits: "b=x=y" gives "x=y" for b.
    if (part.substr(0, eq) == key) return eq == std::string::npos ? "" : part.substr(eq + 1);
  }
  return "";
}

}  // namespace net_test
