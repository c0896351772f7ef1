#pragma once
// The customer record kept in the sealed configuration file.
#include <string>
#include <string_view>

#include "internal/result/result.h"

namespace pellora {

struct CustomerInfo {
  // Each member has its initialiser, so designated initialisers may name
  // only the members they set.
  std::string Name = {};
  std::string Company = {};
  std::string Email = {};
  std::string Language = {};
  std::string PelloraToken = {};
  std::string SessionDigest = {};
  std::string DC = {};
  std::string WebServer = {};
  std::string PathForPellora = {};
  std::string ActiveSessionKey = {};
  std::string Title = {};

  bool operator==(const CustomerInfo&) const = default;
};

// The stored JSON text: one compact object with all eleven members in field
// order, every value a string, "<", ">", "&", U+2028, U+2029 as \u escapes.
std::string EncodeCustomerInfo(const CustomerInfo& record);

// Lenient reading into `record`: members in any order, names matched exactly
// first and otherwise without regard to case, unknown members ignored, null
// or absent members leave their field as it was. A member of another type is
// skipped and reported in the error; the others are still applied. Text that
// is no JSON object changes nothing and is an error.
Status DecodeCustomerInfo(std::string_view json, CustomerInfo& record);

// Debug text: "{Name:a Company:b ... PelloraToken:[REDACTED] ...}" with the
// token, digest and active session key always redacted.
std::string DumpCustomerInfo(const CustomerInfo& record);

}  // namespace pellora
