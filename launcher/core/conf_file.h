#pragma once
// Start-up handling of the configuration file itself.
#include <string>

#include "internal/result/result.h"

namespace pellora::core {

// Creates CONF empty (mode 0600) when missing; an existing file keeps its
// bytes but is narrowed to 0600, since it holds the customer's token.
Status createConfFileIfMissing();

// Keeps the bytes of a configuration that exists but cannot be opened or
// decoded as "<conf>.bad" (mode 0600, the latest only) before the start
// saves over it. Returns the path kept, or an error.
Result<std::string> KeepUnreadableConfig(const std::string& confPath);

}  // namespace pellora::core
