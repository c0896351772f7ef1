#pragma once
// The record's secrets and the customer's personal data, handed to the
// process's redaction so that no log or console line shows them.
#include "internal/customerrecord/customer_info.h"

namespace pellora {

// Remembers the token, the session digest and the active session key as
// secrets, and the name, company and e-mail text as personal data.
void RememberRecordSecrets(const CustomerInfo& record);

}  // namespace pellora
