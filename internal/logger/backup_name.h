#pragma once
// Names of rotated log files: "<stem>-YYYY-MM-DDTHH-MM-SS.mmm<ext>" in the
// directory of the log, the time in UTC. support.log rotated at
// 08:15:02.123 UTC on 14 July 2026 becomes support-2026-07-14T08-15-02.123.log.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pellora::logger {

struct LogName {
  std::string dir;   // without the trailing "/"; "." when the path has none
  std::string stem;  // file name without its extension
  std::string ext;   // from the last "." of the file name on, or empty
};

LogName SplitLogPath(const std::string& path);

// The rotated file's path for a time given in milliseconds since 1970 (UTC).
std::string BackupPath(const LogName& name, std::int64_t unixMillis);

// The time part of a rotated file's name, when `fileName` is one of this log's
// rotated files and its time is a real one. Being fixed-width, the texts
// order as the times do.
std::optional<std::string> BackupTime(const LogName& name, std::string_view fileName);

}  // namespace pellora::logger
