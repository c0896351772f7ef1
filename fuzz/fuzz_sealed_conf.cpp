// The sealed configuration file. Whatever bytes lie at CONF, LoadConfig opens
// and decodes them without a fault, and any record it hands back (complete or
// partly filled) survives SaveConfig and a second LoadConfig unchanged.
//
// The Upgrader reads the same file with its own reader of three members; the
// two must agree on the outcome and on those members.
//
// The first input byte picks what the file holds: even, the rest as it is
// (the cipher's framing: short files, bad tags); odd, the rest sealed under
// the configured key, which reaches the JSON decoding behind a valid seal.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/support/quiet_process.h"
#include "fuzz/support/scratch_dir.h"
#include "internal/deployment/deployment.h"
#include "internal/sealedconf/seal_cipher.h"
#include "Upgrader/customer_config.h"
#include "launcher/config/config_store.h"
#include "launcher/paths/paths.h"

using namespace pellora;

namespace {

fuzz::ScratchDir* scratch;

bool IsLoadError(const Status& s) {
  if (s.ok()) return true;
  const std::string& t = s.error().text();
  return t == "Application Error 800" || t == "Application Error 600" || t == "Application Error 700";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietProcess("sealed_conf");
  static fuzz::ScratchDir dir("sealed-conf");  // removed when the target ends
  scratch = &dir;
  paths::CONF = *scratch / "conf";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    Result<std::string> sealed = sealedconf::Encrypt(rest, deployment::ConfKey());
    if (!sealed) fuzz::Violation("Encrypt failed: " + sealed.error().text());
    fuzz::WriteFileOrDie(paths::CONF, *sealed);
  } else {
    fuzz::WriteFileOrDie(paths::CONF, rest);
  }

  LoadedConfig first = LoadConfig(paths::CONF);
  if (!IsLoadError(first.status)) fuzz::Violation("unexpected load error: " + first.status.error().text());
  if (!first.status.ok() && first.status.error().text() != "Application Error 700" && !(first.record == CustomerInfo{}))
    fuzz::Violation("a file that could not be opened gave a non-empty record");

  auto upgraderView = upgrader::LoadConfig(paths::CONF);
  const bool launcherRead = first.status.ok() || first.status.error().text() == "Application Error 700";
  if (first.status.ok() && !upgraderView.ok())
    fuzz::Violation("the Upgrader refuses a file the launcher reads: " + upgraderView.error().text());
  if (!launcherRead && (upgraderView.ok() || upgraderView.error().text() != first.status.error().text()))
    fuzz::Violation("the Upgrader and the launcher disagree on a file neither can open");
  if (upgraderView.ok() && launcherRead &&
      (upgraderView->WebServer != first.record.WebServer || upgraderView->PelloraToken != first.record.PelloraToken ||
       upgraderView->DC != first.record.DC))
    fuzz::Violation("the Upgrader reads other values than the launcher");

  Status saved = SaveConfig(first.record);
  if (!saved.ok()) fuzz::Violation("SaveConfig failed: " + saved.error().text());
  LoadedConfig second = LoadConfig(paths::CONF);
  if (!second.status.ok()) fuzz::Violation("a saved record does not load: " + second.status.error().text());
  if (!(second.record == first.record)) fuzz::Violation("the record changed on the way through the file");
  return 0;
}
