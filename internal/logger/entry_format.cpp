#include "internal/logger/entry_format.h"

#include <time.h>

#include <charconv>
#include <cstdint>
#include <cstdio>

namespace pellora::logger {
namespace {

struct Now {
  std::int64_t seconds;
  int millis;
};

Now ReadClock() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return {static_cast<std::int64_t>(ts.tv_sec), static_cast<int>(ts.tv_nsec / 1000000)};
}

// Writes "YYYY-MM-DD HH:MM:SS" and, when asked, ".mmm" and " +HH:MM" into buf.
int FormatLocal(char* buf, std::size_t size, Now now, bool withMillis, bool withOffset) {
  time_t t = static_cast<time_t>(now.seconds);
  tm local{};
  ::localtime_r(&t, &local);
  int n = std::snprintf(buf, size, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                        local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  if (withMillis) n += std::snprintf(buf + n, size - n, ".%03d", now.millis);
  if (withOffset) {
    long offset = local.tm_gmtoff;
    char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    n += std::snprintf(buf + n, size - n, " %c%02ld:%02ld", sign, offset / 3600, (offset % 3600) / 60);
  }
  return n;
}

// "<pid> <local time with millis and offset>" for the last millisecond seen by
// this thread. Within one second only the three millisecond digits change.
class PrefixCache {
 public:
  std::string_view Get(int pid) {
    Now now = ReadClock();
    if (now.seconds != seconds_ || pid != pid_) {
      char* end = std::to_chars(text_, text_ + 16, pid).ptr;
      *end++ = ' ';
      millisAt_ = static_cast<int>(end - text_) + 20;  // after "YYYY-MM-DD HH:MM:SS."
      length_ = static_cast<int>(end - text_) + FormatLocal(end, sizeof text_ - (end - text_), now, true, true);
      seconds_ = now.seconds;
      pid_ = pid;
      millis_ = now.millis;
    } else if (now.millis != millis_) {
      text_[millisAt_] = static_cast<char>('0' + now.millis / 100);
      text_[millisAt_ + 1] = static_cast<char>('0' + now.millis / 10 % 10);
      text_[millisAt_ + 2] = static_cast<char>('0' + now.millis % 10);
      millis_ = now.millis;
    }
    return {text_, static_cast<std::size_t>(length_)};
  }

 private:
  std::int64_t seconds_ = INT64_MIN;
  int pid_ = -1;
  int millis_ = -1;
  int millisAt_ = 0;
  int length_ = 0;
  char text_[96] = {};
};

thread_local PrefixCache t_prefix;

}  // namespace

void AppendCaller(std::string& out, const std::source_location& where) {
  std::string_view file = where.file_name();
  std::size_t slash = file.rfind('/');
  if (slash != std::string_view::npos && slash > 0) {
    std::size_t before = file.rfind('/', slash - 1);
    file.remove_prefix(before == std::string_view::npos ? 0 : before + 1);
  }
  out.append(file);
  char digits[16];
  digits[0] = ':';
  char* end = std::to_chars(digits + 1, digits + sizeof digits, where.line()).ptr;
  out.append(digits, end);
}

void FormatEntry(std::string& out, int pid, std::string_view level, const std::source_location* where,
                 std::string_view message) {
  out.clear();
  out.append(t_prefix.Get(pid));
  out += '\t';
  out.append(level);
  out += '\t';
  if (where) {
    AppendCaller(out, *where);
    out += '\t';
  }
  out.append(message);
  out += '\n';
}

std::string LocalTimeText(bool withMillis, bool withOffset) {
  char buf[64];
  int n = FormatLocal(buf, sizeof buf, ReadClock(), withMillis, withOffset);
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace pellora::logger
