#include "launcher/config/config_store.h"

#include "internal/atomicfile/atomic_file.h"
#include "internal/customerrecord/record_secrets.h"
#include "internal/deployment/deployment.h"
#include "internal/sealedconf/seal_cipher.h"
#include "internal/sealedconf/sealed_file.h"
#include "launcher/paths/paths.h"
#include "internal/logger/logger.h"

namespace pellora {
namespace {

// Only the owner may read the customer's token, even in sealed form.
constexpr mode_t kConfMode = 0600;

}  // namespace

LoadedConfig LoadConfig(const std::string& path) {
  LoadedConfig loaded;
  Result<std::string> text = sealedconf::OpenSealedFile(path, deployment::ConfKey());
  if (!text) {
    loaded.status = text.error();
    return loaded;
  }
  if (!DecodeCustomerInfo(*text, loaded.record).ok()) loaded.status = sealedconf::NotARecord();
  RememberRecordSecrets(loaded.record);
  return loaded;
}

Status SaveConfig(const CustomerInfo& record) {
  // Every value the record keeps is hidden from the log from now on, even
  // when the save fails.
  RememberRecordSecrets(record);
  // The new contents go to a temporary beside the file and replace it in one
  // rename: a crash or a full disk leaves the previous record readable.
  Result<atomicfile::AtomicFile> file = atomicfile::AtomicFile::Create(paths::CONF, kConfMode);
  if (!file) return Error::Wrap("error opening config file for writing", file.error());

  Result<std::string> sealed = sealedconf::Encrypt(EncodeCustomerInfo(record), deployment::ConfKey());
  if (!sealed) return Error::Wrap("error encoding JSON", sealed.error());
  if (Status s = file->Write(*sealed); !s.ok()) return Error::Wrap("error encoding JSON", s.error());
  if (Status s = file->Commit(); !s.ok()) return Error::Wrap("error encoding JSON", s.error());
  // Sealed leftovers of a save that was killed half-way.
  atomicfile::RemoveStaleTemporaries(paths::CONF, std::chrono::minutes(10));

  logger::Info("Config file saved");
  return {};
}

}  // namespace pellora
