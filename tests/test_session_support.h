#pragma once
// Shared set-up of the session tests: one log file for the test binary, a
// temporary HOME per test, and reading what a test added to the log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "launcher/paths/paths.h"
#include "test_files.h"
#include "internal/logger/logger.h"

namespace session_test {

namespace fs = std::filesystem;

using test_files::ReadFile;
using test_files::WriteFile;

// The log of the whole test binary, in a directory of its own.
inline const fs::path& LogFile() {
  static const test_files::TempDir dir("pellora-session-log");
  static const fs::path file = [] {
    (void)pellora::logger::SetLogDir(dir.path().string(), "support.log", "test");
    return dir.path() / "support.log";
  }();
  return file;
}

// What was logged since construction.
class LogSince {
 public:
  LogSince() : start_(Size()) {}
  std::string Text() const {
    std::string all = ReadFile(LogFile());
    return all.size() >= start_ ? all.substr(start_) : all;  // rotated meanwhile
  }
  // Entries containing `needle` at the given level ("INFO", "WARN", "ERROR").
  int Count(const std::string& level, const std::string& needle) const {
    std::istringstream lines(Text());
    std::string line;
    int n = 0;
    while (std::getline(lines, line))
      if (line.find("\t" + level + "\t") != std::string::npos && line.find(needle) != std::string::npos) ++n;
    return n;
  }

 private:
  static size_t Size() {
    std::error_code ec;
    auto n = fs::file_size(LogFile(), ec);
    return ec ? 0 : n;
  }
  size_t start_;
};

// A temporary HOME with the launcher's log directory set; restored after.
class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)LogFile();
    homeDir_.emplace("pellora-session-home");
    home_ = homeDir_->path();
    const char* old = std::getenv("HOME");
    hadHome_ = old != nullptr;
    if (old) oldHome_ = old;
    ::setenv("HOME", home_.c_str(), 1);
    oldLogDir_ = pellora::paths::LOG_DIR;
    pellora::paths::LOG_DIR = (home_ / ".DrevikPellora" / "Logs").string();
  }
  void TearDown() override {
    if (hadHome_) ::setenv("HOME", oldHome_.c_str(), 1); else ::unsetenv("HOME");
    pellora::paths::LOG_DIR = oldLogDir_;
    homeDir_.reset();
  }
  const fs::path& home() const { return home_; }
  fs::path binDir() const { return home_ / ".drevik" / "Drevik" / "bin"; }

 private:
  std::optional<test_files::TempDir> homeDir_;
  fs::path home_;
  std::string oldHome_;
  bool hadHome_ = false;
  std::string oldLogDir_;
};

}  // namespace session_test
