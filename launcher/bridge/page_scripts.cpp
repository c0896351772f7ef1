#include "launcher/bridge/page_scripts.h"

#include "internal/json/json_text.h"
#include "launcher/bridge/script_literal.h"

namespace pellora::bridge {

std::string CustomerDetailsScript(const CustomerInfo& record) {
  std::string object = "{\"name\":";
  json::AppendQuoted(object, record.Name);
  object += ",\"company\":";
  json::AppendQuoted(object, record.Company);
  object += ",\"email\":";
  json::AppendQuoted(object, record.Email);
  object += ",\"language\":";
  json::AppendQuoted(object, record.Language);
  object += "}";
  return "window.receiveCustomerDetails(" + object + ")";
}

std::string SessionDigestScript(const std::string& digest) {
  return "window.receiveRRSessionDigest(" + ScriptStringLiteral(digest) + ")";
}

std::string ActiveSessionKeyScript(const std::string& key) {
  return "window.receiveActiveSessionKey(" + ScriptStringLiteral(key) + ")";
}

std::string SystemOsScript() { return "window.receiveSystemOs('linux')"; }

std::string SessionKeyJoinDetails(const std::string& sessionKey, const std::string& email) {
  std::string out = "{\"sessionKey\":";
  json::AppendQuoted(out, sessionKey);
  out += ",\"email\":";
  json::AppendQuoted(out, email);
  out += "}";
  return out;
}

}  // namespace pellora::bridge
