#include "internal/customerrecord/record_secrets.h"

#include "internal/redaction/secret_book.h"

namespace pellora {

void RememberRecordSecrets(const CustomerInfo& record) {
  redaction::RememberSecret(record.PelloraToken);
  redaction::RememberSecret(record.SessionDigest);
  redaction::RememberSecret(record.ActiveSessionKey);
  redaction::RememberPersonal(record.Name);
  redaction::RememberPersonal(record.Company);
  redaction::RememberPersonal(record.Email);
}

}  // namespace pellora
