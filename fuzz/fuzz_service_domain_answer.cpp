// The service's answer to the custom-domain lookup: any bytes. The parser must
// not fault, and a domain it hands back is always a plain host name, since it
// becomes the host of the page and of every request.
// Runs in the input are expanded first (support/deep_text.h), so a few bytes
// nest values hundreds of thousands of levels deep.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/support/scratch_dir.h"
#include "fuzz/support/text_target.h"
#include "internal/servicecontract/service_domain.h"

using namespace pellora;

namespace {

void CheckAnswer(std::string_view body) {
  auto domain = servicecontract::ParseServiceDomainAnswer(body);
  if (!domain) return;
  for (unsigned char c : *domain) {
    bool host = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
                c == '_' || c == ':' || c == '[' || c == ']';
    if (!host) fuzz::Violation("a domain that is no host name was handed back");
  }
}

}  // namespace

PELLORA_FUZZ_TEXT_TARGET("service_domain_answer", fuzz::Runs::Expanded, CheckAnswer)
