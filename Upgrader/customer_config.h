#pragma once
// The Upgrader's view of the launcher's sealed configuration file: three of
// the record's members, read by the same rules as the launcher's reader.
#include <string>

#include "internal/result/result.h"

namespace pellora::upgrader {

struct CustomerInfo {
  std::string DC;            // read, not used
  std::string WebServer;     // bare host name of the support service
  std::string PelloraToken;  // for the service domain lookup; never logged
};

// "Application Error 800" when the file cannot be read, "Application Error
// 600" (after logging "Error decrypting data: %v") when it cannot be opened
// with the configuration key, "Application Error 700" when its text is no
// JSON object of the record's shape.
Result<CustomerInfo> LoadConfig(const std::string& configPath);

}  // namespace pellora::upgrader
