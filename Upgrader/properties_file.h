#pragma once
// The launcher package's properties file: the installed version lives in its
// "[version]" section as PELLORA_VERSION=<version>.
#include <string>

#include "internal/result/result.h"

namespace pellora::upgrader {

// Lines longer than this (without their line feed) make the read fail.
inline constexpr size_t kMaxPropertiesLine = 64 * 1024 - 1;
// A properties file is a few lines; more than this fails the read.
inline constexpr size_t kMaxPropertiesFile = 1 << 20;

// Reads the version from the file at `filepath` and prints "Found Pellora
// version: %s". The file is opened only when it is a regular file and no
// symbolic link. Errors: "failed to open properties file: %v", "error reading
// properties file: %v", "PELLORA_VERSION not found in properties file".
Result<std::string> getPelloraVersion(const std::string& filepath);

}  // namespace pellora::upgrader
