#pragma once
// Errors of system calls, worded "operation path: reason", the one wording
// every file-system failure of both programs and the logger takes.
#include <cstring>
#include <string>
#include <string_view>

#include "internal/result/result.h"

namespace pellora {

inline Error OsError(std::string_view operation, std::string_view path, int err) {
  std::string text(operation);
  text += ' ';
  text += path;
  text += ": ";
  text += std::strerror(err);
  return Error(std::move(text), CodeOfErrno(err));
}

}  // namespace pellora
