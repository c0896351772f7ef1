/*
 * Converts a customer record to and from its stored JSON text and to a debug dump, with the table
 * kFields driving all three. Encoding walks the table, repairs malformed UTF-8 and quotes each
 * value; decoding hands the table's keys and field addresses to DecodeStringMembers. A member
 * without a row in the table is neither stored, read nor dumped.
 */
#include "internal/customerrecord/customer_info.h"

#include <array>

#include "internal/customerrecord/string_members.h"
#include "internal/customerrecord/valid_utf8.h"
#include "internal/json/json_text.h"

namespace pellora {
namespace {

struct Field {
  std::string_view name;  // field name, as the dump shows it
  std::string_view key;   // JSON key in the stored text
  bool secret;            // never shown in the dump
  std::string CustomerInfo::*member;
};

// The stored member order is this order.
constexpr std::array<Field, 11> kFields = {{
    {"Name", "name", false, &CustomerInfo::Name},
    {"Company", "company", false, &CustomerInfo::Company},
    {"Email", "email", false, &CustomerInfo::Email},
    {"Language", "language", false, &CustomerInfo::Language},
    {"PelloraToken", "PelloraToken", true, &CustomerInfo::PelloraToken},
    {"SessionDigest", "sessionDigest", true, &CustomerInfo::SessionDigest},
    {"DC", "DC", false, &CustomerInfo::DC},
    {"WebServer", "WebServer", false, &CustomerInfo::WebServer},
    {"PathForPellora", "pathForPellora", false, &CustomerInfo::PathForPellora},
    {"ActiveSessionKey", "activeSessionKey", true, &CustomerInfo::ActiveSessionKey},
    {"Title", "title", false, &CustomerInfo::Title},
}};

}  // namespace

std::string EncodeCustomerInfo(const CustomerInfo& record) {
  size_t size = 2;
  // Six extra bytes per member cover four quotes, the colon and the comma; the 2 is for the
  // braces. The added eighth leaves room for escapes, and a longer text merely reallocates.
  for (const Field& f : kFields) size += f.key.size() + (record.*f.member).size() + 6;
  std::string out;
  out.reserve(size + size / 8);
  out += '{';
  for (const Field& f : kFields) {
    if (out.size() > 1) out += ',';
    json::AppendQuoted(out, f.key);
    out += ':';
    const std::string& value = record.*f.member;
    // A malformed byte would make the whole stored text unreadable later.
    if (IsValidUtf8(value)) {
      json::AppendQuoted(out, value);
    } else {
      json::AppendQuoted(out, ToValidUtf8(value));
    }
  }
  out += '}';
  return out;
}

Status DecodeCustomerInfo(std::string_view json, CustomerInfo& record) {
  std::array<StringMember, kFields.size()> members;
  // The pointers lead into the caller's record, so fields already applied stay changed when an
  // error comes back.
  for (size_t i = 0; i < kFields.size(); ++i) members[i] = {kFields[i].key, &(record.*kFields[i].member)};
  return DecodeStringMembers(json, members);
}

std::string DumpCustomerInfo(const CustomerInfo& record) {
  std::string out = "{";
  for (const Field& f : kFields) {
    if (out.size() > 1) out += ' ';
    out += f.name;
    out += ':';
    // A secret shows as redacted even when empty, so the dump does not tell whether it is set.
    out += f.secret ? std::string_view("[REDACTED]") : std::string_view(record.*f.member);
  }
  out += '}';
  return out;
}

}  // namespace pellora
