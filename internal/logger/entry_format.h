#pragma once
// The text of one log entry:
//   "<pid> <YYYY-MM-DD HH:MM:SS.mmm +HH:MM>\t<LEVEL>\t<dir/file.cpp:line>\t<message>\n"
// The caller field and its TAB are left out when there is no caller.
#include <source_location>
#include <string>
#include <string_view>

namespace pellora::logger {

// Replaces `out` with the whole entry. The time stamp comes from a per-thread
// cache that is formatted again at most once per millisecond, and `out` keeps
// its capacity, so a steady stream of entries allocates nothing.
void FormatEntry(std::string& out, int pid, std::string_view level, const std::source_location* where,
                 std::string_view message);

// "dir/file.cpp:line": the source file's own directory, its name and the line.
void AppendCaller(std::string& out, const std::source_location& where);

// The current local time as "YYYY-MM-DD HH:MM:SS", optionally with ".mmm"
// and the UTC offset " +HH:MM" after it.
std::string LocalTimeText(bool withMillis, bool withOffset);

}  // namespace pellora::logger
