// First version: entry format, threshold and header. Rotation lands next.
#include "logger/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>

namespace logger {
namespace {

std::mutex g_mutex;
int g_fd = -1;
bool g_made = false;
std::string g_path;

std::string LocalTime(bool withMillis, bool withOffset) {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  std::string s = buf;
  if (withMillis) {
    auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::snprintf(buf, sizeof buf, ".%03d", static_cast<int>(ms));
    s += buf;
  }
  if (withOffset) {
    long off = tm.tm_gmtoff;
    char sign = off < 0 ? '-' : '+';
    off = off < 0 ? -off : off;
    std::snprintf(buf, sizeof buf, " %c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
    s += buf;
  }
  return s;
}

std::string Caller(const std::source_location& where) {
  std::string_view file = where.file_name();
  auto slash = file.rfind('/');
  if (slash != std::string_view::npos && slash > 0) {
    auto prev = file.rfind('/', slash - 1);
    file = file.substr(prev == std::string_view::npos ? 0 : prev + 1);
  }
  return std::string(file) + ":" + std::to_string(where.line());
}

void Write(const char* level, std::string_view message, const std::source_location* where) {
  std::string line = std::to_string(::getpid()) + " " + LocalTime(true, true) + "\t" + level + "\t";
  if (where) line += Caller(*where) + "\t";
  line.append(message);
  line += '\n';
  std::lock_guard lock(g_mutex);
  if (!g_made) {
    (void)!::write(2, line.data(), line.size());
    return;
  }
  if (g_fd < 0) g_fd = ::open(g_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (g_fd < 0 || ::write(g_fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    std::string err = "logger: write failed: " + std::string(std::strerror(errno)) + "\n";
    (void)!::write(2, err.data(), err.size());
  }
}

std::string Pad(const char* label) {
  std::string s(12, ' ');
  s += label;
  s.resize(12 + 17, ' ');
  return s;
}

}  // namespace

pellora::Status Init(const std::string& logFilePath, int, int, const LoggerInfo& info) {
  {
    std::lock_guard lock(g_mutex);
    if (g_made) return {};
    g_made = true;
    g_path = logFilePath;
  }
  std::string rule(134, '=');
  std::string header = "\n" + rule + "\n" + Pad("Timestamp:") + LocalTime(true, true) + "\n" +
                       Pad("Product Name:") + info.ProductName + "\n" + Pad("Version:") + info.Version + "\n" +
                       Pad("Process Path:") + info.ProcessPath + "\n" + Pad("Process ID:") +
                       std::to_string(::getpid()) + "\n" + Pad("Build Timestamp:") + info.BuildTimestamp + "\n" +
                       Pad("OS Details:") + info.Os + "\n" + rule + "\n";
  Write("INFO", header, nullptr);
  return {};
}

pellora::Status SetLogDir(const std::string& logDir, const std::string& logFileName, const std::string& version) {
  std::error_code ec;
  std::filesystem::create_directories(logDir, ec);
  if (ec) return pellora::Error("failed to create log directory: mkdir " + logDir + ": " + ec.message());
  LoggerInfo info{"Pellora", version, "", LocalTime(false, false), "linux"};
  char exe[4096];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) info.ProcessPath.assign(exe, static_cast<size_t>(n));
  return Init(logDir + "/" + logFileName, 10, 3, info);
}

void Debug(std::string_view, std::source_location) {}
void Info(std::string_view m, std::source_location w) { Write("INFO", m, &w); }
void Warn(std::string_view m, std::source_location w) { Write("WARN", m, &w); }
void Error(std::string_view m, std::source_location w) { Write("ERROR", m, &w); }

pellora::Result<int> NewLogger(const std::string& logDir, const std::string& logFileName) {
  std::error_code ec;
  std::filesystem::create_directories(logDir, ec);
  if (ec) return pellora::Error("failed to create log directory: mkdir " + logDir + ": " + ec.message());
  std::string path = logDir + "/" + logFileName;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return pellora::Error("failed to open log file: open " + path + ": " + std::strerror(errno));
  return fd;
}

}  // namespace logger
