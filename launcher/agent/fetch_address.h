#pragma once
// The addresses the agent fetch may go to: https only, also after a
// redirect, which wget is not trusted to check on its own.
#include <string>

namespace pellora::agent {

// "https://" (any letter case) followed by a host.
bool IsHttpsUrl(const std::string& url);

// The absolute address that a Location header value `location` names,
// relative to the address `base` that answered with it.
std::string ResolveRedirect(const std::string& base, const std::string& location);

// The address as messages show it: without the query and the fragment,
// which may carry signed parameters.
std::string AddressForMessages(const std::string& url);

}  // namespace pellora::agent
