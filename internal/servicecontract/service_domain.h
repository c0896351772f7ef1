#pragma once
// The service-domain lookup shared by the launcher and the Upgrader: asks the
// support service whether the customer's organisation has a custom domain.
#include <string>
#include <string_view>
#include <vector>

#include "internal/result/result.h"

namespace pellora::servicecontract {

// The custom domain for `server` and `pelloraToken`; empty when the service
// names none (the caller keeps `server`). Errors: "invalid parameters" for
// an empty argument (no request made), transport failures, a body that is no
// JSON object (the parser's text), "service domain api error" when the
// answer carries `error`. The request is bounded: 10 s to connect, 30 s in
// all, answers over 1 MiB refused. Logs as "Commonutilities::ServiceDomainCall: ...",
// with the token and `otherSecrets` (the caller's session key and digest)
// shown as "[REDACTED]" wherever the answer quotes them.
Result<std::string> ServiceDomainCall(const std::string& server, const std::string& pelloraToken,
                                      const std::vector<std::string>& otherSecrets = {});

// The answer's body as ServiceDomainCall reads it, with the same log lines,
// each of `secrets` shown as "[REDACTED]". A `service_domain` that is no host
// name (optionally with a port) is logged and gives an empty domain, so the
// configured host stays in use.
Result<std::string> ParseServiceDomainAnswer(std::string_view body, const std::vector<std::string>& secrets = {});

}  // namespace pellora::servicecontract
