#include "launcher/bridge/record_merge.h"

#include <string>

namespace pellora::bridge {

void MergeRecordChanges(const CustomerInfo& before, const CustomerInfo& after, CustomerInfo& into) {
  static constexpr std::string CustomerInfo::*kFields[] = {
      &CustomerInfo::Name,          &CustomerInfo::Company,      &CustomerInfo::Email,
      &CustomerInfo::Language,      &CustomerInfo::PelloraToken, &CustomerInfo::SessionDigest,
      &CustomerInfo::DC,            &CustomerInfo::WebServer,    &CustomerInfo::PathForPellora,
      &CustomerInfo::ActiveSessionKey, &CustomerInfo::Title};
  static_assert(sizeof(kFields) / sizeof(kFields[0]) * sizeof(std::string) == sizeof(CustomerInfo),
                "every field of the record is merged");
  for (auto field : kFields)
    if (after.*field != before.*field) into.*field = after.*field;
}

}  // namespace pellora::bridge
