#pragma once
// The support service's addresses in one place: paths, fixed query values
// and the order of the query members on the wire. Hosts are bare host names,
// optionally with a port; every address is https.
#include <string>

#include "internal/result/result.h"

namespace pellora::servicecontract {

// Whether `host` is a bare host name, optionally with a port: any other text
// (a path, a user part, a query) would change the address built from it.
// The error reads "invalid web server host "<host>": expected a host name,
// optionally with a port".
Status CheckHost(const std::string& host);

// GET https://host/api/v2/service_domain?src=rs&pellora_token=<token>
std::string ServiceDomainUrl(const std::string& host, const std::string& token);

// POST https://host/api/v2/session_config?session_key=<key>&src=pellora
std::string SessionConfigUrl(const std::string& host, const std::string& sessionKey);

// GET https://host/api/v2/agent/check_update?agent_version=<version>&agent=linux%2064
std::string AgentCheckUrl(const std::string& host, const std::string& agentVersion);

// GET https://host/api/v1/customer_plugin/check_update?arch=64bit&format=zip&os=linux&source=pellora&version=<v>
std::string LauncherCheckUrl(const std::string& host, const std::string& version);

// The join page: https://host/<path>, with ?pellora_token=<token> only when
// a token is set. `path` is taken without a leading "/" (one is added).
std::string JoinPageUrl(const std::string& host, const std::string& path, const std::string& token);

}  // namespace pellora::servicecontract
