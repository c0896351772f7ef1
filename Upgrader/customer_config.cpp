#include "Upgrader/customer_config.h"

#include <array>

#include "internal/customerrecord/string_members.h"
#include "internal/deployment/deployment.h"
#include "internal/redaction/secret_book.h"
#include "internal/sealedconf/sealed_file.h"

namespace pellora::upgrader {

Result<CustomerInfo> LoadConfig(const std::string& configPath) {
  Result<std::string> text = sealedconf::OpenSealedFile(configPath, deployment::ConfKey());
  if (!text) return text.error();

  CustomerInfo info;
  const std::array<StringMember, 3> members{{
      {"DC", &info.DC},
      {"WebServer", &info.WebServer},
      {"PelloraToken", &info.PelloraToken},
  }};
  if (!DecodeStringMembers(*text, members).ok()) return sealedconf::NotARecord();
  redaction::RememberSecret(info.PelloraToken);
  return info;
}

}  // namespace pellora::upgrader
