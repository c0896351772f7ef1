#pragma once
// The header block that starts every process's logging: two rules of 134 "="
// around the labelled values, every value starting in column 30.
#include <string>

#include "internal/logger/logger.h"

namespace pellora::logger {

// The header entry's message: it begins and ends with a line feed, so in
// the file it is followed by one empty line.
std::string HeaderMessage(const LoggerInfo& info, int pid, const std::string& timestamp);

}  // namespace pellora::logger
