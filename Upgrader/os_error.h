#pragma once
// Errors of system calls, worded "operation path: reason".
#include <cstring>
#include <string>
#include <string_view>

#include "internal/result/result.h"

namespace pellora::upgrader {

inline Error OsError(std::string_view operation, std::string_view path, int err) {
  std::string text(operation);
  text += ' ';
  text += path;
  text += ": ";
  text += std::strerror(err);
  return Error(std::move(text));
}

}  // namespace pellora::upgrader
