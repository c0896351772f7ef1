#pragma once
// Lenient reading of JSON objects whose members are all text: the shared
// rules of the customer record, the page's customer details and the
// Upgrader's three-field view of the configuration file.
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "internal/result/result.h"

namespace pellora {

// One text member: its JSON key and the field it fills.
struct StringMember {
  std::string_view key;
  std::string* field;
};

// Applies `object` to `members`: each key is looked up exactly first, then
// without regard to letter case; unknown members are ignored; a null or
// absent member leaves its field as it was. A member of another type is
// skipped and the others are still applied; the first such member (in the
// order of `members`) is reported in the error.
Status ApplyStringMembers(const nlohmann::json& object, std::span<const StringMember> members);

// Parses `json` and applies it as above. The literal null changes nothing and
// succeeds; text that is no JSON object changes nothing and is an error.
Status DecodeStringMembers(std::string_view json, std::span<const StringMember> members);

}  // namespace pellora
