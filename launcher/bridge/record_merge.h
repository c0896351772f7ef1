#pragma once
// A join works on its own copy of the customer record; what it changed is
// written back into the window's record when it ends.
#include "internal/customerrecord/customer_info.h"

namespace pellora::bridge {

// Sets in `into` each field that `after` holds differently from `before`.
void MergeRecordChanges(const CustomerInfo& before, const CustomerInfo& after, CustomerInfo& into);

}  // namespace pellora::bridge
