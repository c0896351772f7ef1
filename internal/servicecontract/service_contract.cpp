/*
 * Vets host text and builds the service's request addresses, each through https::BuildUrl. The
 * builders take the host as given and report no error, so CheckHost is a separate step for the
 * caller to run first.
 */
#include "internal/servicecontract/service_contract.h"

#include "internal/https/https_client.h"

namespace pellora::servicecontract {

// Goes byte by byte and stops at the first one outside the set: "example.com:8443" and "[::1]"
// pass, while "/", "@", "?", a blank or a non-ASCII byte is refused. An empty host passes.
Status CheckHost(const std::string& host) {
  for (unsigned char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '-' || c == '_' || c == ':' || c == '[' || c == ']';
    if (!ok) return Error("invalid web server host \"" + host + "\": expected a host name, optionally with a port");
  }
  return Status::Ok();
}

std::string ServiceDomainUrl(const std::string& host, const std::string& token) {
  return https::BuildUrl(host, "/api/v2/service_domain", {{"src", "rs"}, {"pellora_token", token}});
}

std::string SessionConfigUrl(const std::string& host, const std::string& sessionKey) {
  return https::BuildUrl(host, "/api/v2/session_config", {{"session_key", sessionKey}, {"src", "pellora"}});
}

// The appended "&agent" relies on agent_version having opened the query, so the list given to
// BuildUrl must not become empty.
std::string AgentCheckUrl(const std::string& host, const std::string& agentVersion) {
  // The agent kind and the architecture are one value, "linux 64"; its blank
  // goes on the wire as %20, not as the "+" of form encoding.
  return https::BuildUrl(host, "/api/v2/agent/check_update", {{"agent_version", agentVersion}}) +
         "&agent=linux%2064";
}

std::string LauncherCheckUrl(const std::string& host, const std::string& version) {
  return https::BuildUrl(host, "/api/v1/customer_plugin/check_update",
                         {{"arch", "64bit"}, {"format", "zip"}, {"os", "linux"}, {"source", "pellora"},
                          {"version", version}});
}

// A path of "join" becomes "/join", an empty one "/", and "/join" would become "//join".
std::string JoinPageUrl(const std::string& host, const std::string& path, const std::string& token) {
  std::string p = "/";
  p += path;
  if (token.empty()) return https::BuildUrl(host, p, {});
  return https::BuildUrl(host, p, {{"pellora_token", token}});
}

}  // namespace pellora::servicecontract
