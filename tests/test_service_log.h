#pragma once
// One log file for a TLS test binary whose code logs; each test reads what
// it added.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "internal/logger/logger.h"
#include "test_https_local_service.h"

namespace net_test {

inline std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline const std::filesystem::path& LogFile() {
  static const TempDir dir("pellora-service-log");  // outlives every test, gone at exit
  static const std::filesystem::path file = [] {
    (void)pellora::logger::SetLogDir(dir.path().string(), "support.log", "test");
    return dir.path() / "support.log";
  }();
  return file;
}

}  // namespace net_test
