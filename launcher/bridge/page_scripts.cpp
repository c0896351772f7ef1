/*
 * Formats the calls that pass launcher data to the page, plus the JSON join details. Text values
 * are escaped by the JSON writer or by ScriptStringLiteral, so a quote in one cannot end its
 * string early.
 */
#include "launcher/bridge/page_scripts.h"

#include "internal/json/json_text.h"
#include "launcher/bridge/script_literal.h"

namespace pellora::bridge {

// The JSON text stands unquoted as the argument, so the page function receives an object rather
// than a string.
std::string CustomerDetailsScript(const CustomerInfo& record) {
  return "window.receiveCustomerDetails(" +
         json::CompactStringObject({{"name", record.Name},
                                    {"company", record.Company},
                                    {"email", record.Email},
                                    {"language", record.Language}}) +
         ")";
}

std::string SessionDigestScript(const std::string& digest) {
  return "window.receiveRRSessionDigest(" + ScriptStringLiteral(digest) + ")";
}

std::string ActiveSessionKeyScript(const std::string& key) {
  return "window.receiveActiveSessionKey(" + ScriptStringLiteral(key) + ")";
}

std::string SystemOsScript() { return "window.receiveSystemOs('linux')"; }

std::string SessionKeyJoinDetails(const std::string& sessionKey, const std::string& email) {
  return json::CompactStringObject({{"sessionKey", sessionKey}, {"email", email}});
}

}  // namespace pellora::bridge
