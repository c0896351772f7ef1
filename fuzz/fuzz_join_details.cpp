// Join details from the page: any text reaches ParseJoinDetails. It must not
// fault, its error must not quote the text (which carries the session key),
// and the host chosen from the details must be a plain host name: the page
// can pick a data centre but never steer the service requests elsewhere.
// Runs in the input are expanded first (support/deep_text.h), so a few bytes
// nest values hundreds of thousands of levels deep.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/support/echo_check.h"
#include "fuzz/support/scratch_dir.h"
#include "fuzz/support/text_target.h"
#include "internal/deployment/deployment.h"
#include "launcher/session/datacentres.h"
#include "launcher/session/join_details.h"

using namespace pellora;

namespace {

bool PlainHost(std::string_view host) {
  for (unsigned char c : host) {
    if (!(std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == ':')) return false;
  }
  return true;
}

bool IsTableHost(std::string_view host) {
  for (const auto& dc : deployment::DataCentres()) {
    if (dc.host == host) return true;
  }
  return false;
}

void CheckJoinDetails(std::string_view text) {
  Result<session::JoinDetails> details = session::ParseJoinDetails(text);
  if (!details) {
    fuzz::ExpectNoInputEcho(text, details.error().text(), "the join details' parse error");
    return;
  }

  CustomerInfo record;
  record.DC = "rec-dc";
  record.WebServer = "record.host.test";
  session::SessionTarget target = session::ChooseSessionTarget(record, *details);
  if (details->dc.empty()) {
    if (target.host != record.WebServer || target.dc != record.DC)
      fuzz::Violation("without a code the record's host and code must be used");
    return;
  }
  if (target.dc != details->dc) fuzz::Violation("the page's code was not handed on");
  const std::string& host = target.host;
  if (!PlainHost(host)) fuzz::Violation("the page's code steered the host to: " + host);
  bool expected = IsTableHost(host) || host == deployment::DefaultHost() ||
                  host == details->dc + "." + std::string(deployment::InternalTestDomain());
  if (!expected) fuzz::Violation("a host that no rule gives: " + host);
  if (details->dc.size() <= 5 && !IsTableHost(host) && host != deployment::DefaultHost())
    fuzz::Violation("a short unknown code must give the default host");
}

}  // namespace

PELLORA_FUZZ_TEXT_TARGET("join_details", fuzz::Runs::Expanded, CheckJoinDetails)
