/*
 * Turns a data-centre code into a host name by trying the table first, then the code's length and
 * characters, and builds a name from the code itself only when those checks pass.
 */
#include "launcher/session/datacentres.h"

#include "internal/deployment/deployment.h"

namespace pellora::session {
namespace {

bool IsHostLabelText(std::string_view code) {
  for (unsigned char c : code) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

const std::unordered_map<std::string, std::string>& serverDCMap() {
  static const std::unordered_map<std::string, std::string> table = [] {
    std::unordered_map<std::string, std::string> m;
    // emplace keeps the first host if a code is listed twice.
    for (const auto& dc : deployment::DataCentres()) m.emplace(std::string(dc.code), std::string(dc.host));
    return m;
  }();
  return table;
}

std::string getWebserverFromDC(std::string_view dc) {
  if (dc.empty()) return "";
  const auto& table = serverDCMap();
  if (auto it = table.find(std::string(dc)); it != table.end()) return it->second;
  // For unlisted codes, "abcde" (5 bytes) and "abc/def" (a slash) get the default host, while
  // "abcdef" goes on to become "abcdef." plus the test domain.
  if (dc.size() <= 5 || !IsHostLabelText(dc)) return std::string(deployment::DefaultHost());
  std::string host(dc);
  host += '.';
  host += deployment::InternalTestDomain();
  return host;
}

}  // namespace pellora::session
