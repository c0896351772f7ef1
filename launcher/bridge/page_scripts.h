#pragma once
// The four page functions the launcher calls back, each a single call.
#include <string>

#include "internal/customerrecord/customer_info.h"

namespace pellora::bridge {

// window.receiveCustomerDetails({"name":..,"company":..,"email":..,"language":..})
std::string CustomerDetailsScript(const CustomerInfo& record);
// window.receiveRRSessionDigest('<digest>')
std::string SessionDigestScript(const std::string& digest);
// window.receiveActiveSessionKey('<key>'); `key` may be "[REDACTED]" for the log.
std::string ActiveSessionKeyScript(const std::string& key);
// window.receiveSystemOs('linux')
std::string SystemOsScript();

// {"sessionKey":"<key>","email":"<email>"}: the join details a bare session
// key stands for.
std::string SessionKeyJoinDetails(const std::string& sessionKey, const std::string& email);

}  // namespace pellora::bridge
