#include "launcher/session/agent_settings.h"

#include "internal/atomicfile/atomic_file.h"
#include "internal/json/json_text.h"
#include "launcher/paths/paths.h"
#include "logger/logger.h"

namespace pellora::session {

std::string EncodeSettingsJson(const SettingsJson& settings) {
  return json::CompactStringObject(
      {{"RRFlag", settings.RRFlag}, {"DC", settings.DC_Flag}, {"SessionToken", settings.SessionToken}});
}

std::string SettingsPath() { return paths::Home() + "/.drevik/Drevik/bin/Settings.json"; }

Status CreateSettingsJSON(const SettingsJson& settings) {
  const std::string encoded = EncodeSettingsJson(settings);
  const std::string path = SettingsPath();
  logger::Debug("Settings path: " + path);
  // Only the launcher's user may read the token.
  Status written = atomicfile::WriteFileAtomic(path, encoded, 0600);
  if (!written) {
    logger::Error("Error creating json file: " + written.error().text());
    return written;
  }
  logger::Info("Settings file created");
  return {};
}

}  // namespace pellora::session
