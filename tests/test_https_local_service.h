#pragma once
// The local support service (tools/localservice) for the TLS tests. These
// binaries run inside scripts/with-test-ca, so the test CA is trusted the
// way the programs' own clients trust any CA.
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/process/process.h"
#include "test_files.h"

namespace net_test {

namespace fs = std::filesystem;

using test_files::TempDir;

struct ServiceOptions {
  bool tls = true;
  // Another CA's directory (made with MakeCa) instead of the trusted one.
  fs::path caDir;
  std::string bind = "127.0.0.1";
};

class LocalService {
 public:
  explicit LocalService(const nlohmann::json& scenario, ServiceOptions options = {});
  ~LocalService();
  LocalService(const LocalService&) = delete;
  LocalService& operator=(const LocalService&) = delete;

  bool started() const { return port_ > 0; }
  const std::string& failure() const { return failure_; }
  int port() const { return port_; }
  // "127.0.0.1:PORT", a web server host as the programs take it.
  std::string host() const { return bind_ + ":" + std::to_string(port_); }
  std::string url(const std::string& pathAndQuery) const;
  const fs::path& root() const { return root_; }
  // The request log, oldest first: {"method","path","query","body","host","headers"}.
  std::vector<nlohmann::json> Requests() const;

 private:
  TempDir dir_{"pellora-net"};
  fs::path root_;
  std::string bind_;
  bool tls_ = true;
  int port_ = 0;
  std::string failure_;
  pellora::process::Child child_;
};

// The trusted test CA (the one the namespace trusts).
fs::path TrustedCaDir();
// Makes a separate CA in `dir` that no namespace trusts; "" on success, else why not.
std::string MakeCa(const fs::path& dir);
// Whether this process runs inside the test CA's namespace.
bool InsideTestCaNamespace();
// Form decoding of a query value ("+" as blank, %XX), to check round trips.
std::string QueryUnescape(const std::string& text);
// The raw value of `key` in a query string ("" when absent).
std::string QueryValue(const std::string& query, const std::string& key);

}  // namespace net_test
