/*
 * Copies text members of a JSON object into strings the caller owns, writing through the field
 * pointers at once, so a later mismatch undoes nothing.
 */
#include "internal/customerrecord/string_members.h"

#include "internal/json/json_text.h"

namespace pellora {

Status ApplyStringMembers(const nlohmann::json& object, std::span<const StringMember> members) {
  if (!object.is_object())
    return Error(std::string("json: cannot unmarshal ") + object.type_name() + " into an object");
  Status first;
  for (const StringMember& m : members) {
    const nlohmann::json* value = json::FindMemberFold(object, m.key);
    if (value == nullptr || value->is_null()) continue;
    if (!value->is_string()) {
      // With numbers under two keys, only the one earlier in members is reported; the loop goes on
      // so that the remaining text members still get filled.
      if (first.ok())
        first = Error(std::string("json: cannot unmarshal ") + value->type_name() + " into field " +
                      std::string(m.key) + " of type string");
      continue;
    }
    *m.field = value->get_ref<const std::string&>();
  }
  return first;
}

Status DecodeStringMembers(std::string_view json, std::span<const StringMember> members) {
  Result<nlohmann::json> object = json::ParseObject(json);
  if (!object) return object.error();
  return ApplyStringMembers(*object, members);
}

}  // namespace pellora
