#pragma once
// Console lines on standard output. The agent launch prints from its own
// task, so each line goes out in one write and is flushed at once.
#include <string_view>

namespace pellora::session {

// Writes `text` as it is (callers add the line break).
void PrintConsole(std::string_view text);

}  // namespace pellora::session
