#pragma once
// The data-centre table: which web server host serves a data-centre code.
#include <string>
#include <string_view>
#include <unordered_map>

namespace pellora::session {

// The 30 codes with their hosts, from the deployment data compiled in. Built
// on first use, read-only afterwards (safe to read from any thread).
const std::unordered_map<std::string, std::string>& serverDCMap();

// The host for a data-centre code:
//   empty code                     -> empty host
//   a key of serverDCMap (exact)   -> its host
//   other code of at most 5 bytes  -> the default host (that of "com")
//   other code of 6 bytes or more  -> code + "." + the internal test domain
// A long code that cannot be a host-name label (anything but ASCII letters,
// digits, '-', '_' and '.') is treated as unknown and gets the default host:
// the page's text must never steer the service requests to another host.
std::string getWebserverFromDC(std::string_view dc);

}  // namespace pellora::session
