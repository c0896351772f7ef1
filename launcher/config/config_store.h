#pragma once
// Loading and saving the launcher's customer record in the sealed file.
#include <string>

#include "internal/customerrecord/customer_info.h"
#include "internal/result/result.h"

namespace pellora {

struct LoadedConfig {
  CustomerInfo record;  // always usable: empty or partly filled on failure
  Status status;        // "Application Error 800", "600" or "700" on failure
};

LoadedConfig LoadConfig(const std::string& path);

// Seals the whole record into paths::CONF (atomically, mode 0600) and logs
// "Config file saved". Logs nothing on failure.
Status SaveConfig(const CustomerInfo& record);

}  // namespace pellora
