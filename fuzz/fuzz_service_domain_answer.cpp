// The service's answer to the custom-domain lookup: any bytes. The parser must
// not fault, and a domain it hands back is always a plain host name, since it
// becomes the host of the page and of every request.
// Runs in the input are expanded first (support/deep_text.h), so a few bytes
// nest values hundreds of thousands of levels deep.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/support/deep_text.h"
#include "fuzz/support/quiet_process.h"
#include "fuzz/support/scratch_dir.h"
#include "internal/servicecontract/service_domain.h"

using namespace pellora;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietProcess("service_domain_answer");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string expanded = fuzz::ExpandRuns({reinterpret_cast<const char*>(data), size});
  std::string_view body(expanded);
  auto domain = servicecontract::ParseServiceDomainAnswer(body);
  if (!domain) return 0;
  for (unsigned char c : *domain) {
    bool host = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
                c == '_' || c == ':' || c == '[' || c == ']';
    if (!host) fuzz::Violation("a domain that is no host name was handed back");
  }
  return 0;
}
