#include "internal/logger/backup_name.h"

#include <time.h>

#include <cstdio>
#include <utility>

namespace pellora::logger {
namespace {

constexpr std::size_t kTimeLength = 23;  // YYYY-MM-DDTHH-MM-SS.mmm

bool Digits(std::string_view s, std::size_t at, std::size_t count, int* value) {
  int v = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *value = v;
  return true;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

bool ValidTime(std::string_view t) {
  if (t.size() != kTimeLength) return false;
  static constexpr struct {
    std::size_t at;
    char c;
  } kSeparators[] = {{4, '-'}, {7, '-'}, {10, 'T'}, {13, '-'}, {16, '-'}, {19, '.'}};
  for (const auto& s : kSeparators) {
    if (t[s.at] != s.c) return false;
  }
  int year, month, day, hour, minute, second, millis;
  if (!Digits(t, 0, 4, &year) || !Digits(t, 5, 2, &month) || !Digits(t, 8, 2, &day) || !Digits(t, 11, 2, &hour) ||
      !Digits(t, 14, 2, &minute) || !Digits(t, 17, 2, &second) || !Digits(t, 20, 3, &millis)) {
    return false;
  }
  return month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month) && hour <= 23 && minute <= 59 &&
         second <= 59;
}

}  // namespace

LogName SplitLogPath(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? std::string(1, '.')
                    : slash == 0               ? std::string(1, '/')
                                               : path.substr(0, slash);
  std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string::size_type dot = file.rfind('.');
  if (dot == std::string::npos) return LogName{std::move(dir), std::move(file), std::string()};
  return LogName{std::move(dir), file.substr(0, dot), file.substr(dot)};
}

std::string BackupPath(const LogName& name, std::int64_t unixMillis) {
  time_t seconds = static_cast<time_t>(unixMillis / 1000);
  int millis = static_cast<int>(unixMillis % 1000);
  tm utc{};
  ::gmtime_r(&seconds, &utc);
  char stamp[80];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d-%02d-%02d.%03d", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
  std::string dir = name.dir == "/" ? std::string() : name.dir;
  return dir + "/" + name.stem + "-" + stamp + name.ext;
}

std::optional<std::string> BackupTime(const LogName& name, std::string_view fileName) {
  std::size_t prefix = name.stem.size() + 1;
  if (fileName.size() != prefix + kTimeLength + name.ext.size()) return std::nullopt;
  if (fileName.substr(0, name.stem.size()) != name.stem || fileName[name.stem.size()] != '-') return std::nullopt;
  if (fileName.substr(prefix + kTimeLength) != name.ext) return std::nullopt;
  std::string_view time = fileName.substr(prefix, kTimeLength);
  if (!ValidTime(time)) return std::nullopt;
  return std::string(time);
}

}  // namespace pellora::logger
