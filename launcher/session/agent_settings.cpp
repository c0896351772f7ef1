#include "launcher/session/agent_settings.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "internal/atomicfile/atomic_file.h"
#include "internal/fd/unique_fd.h"
#include "internal/files/dir_beneath.h"
#include "internal/json/json_text.h"
#include "internal/result/os_error.h"
#include "launcher/paths/paths.h"
#include "internal/logger/logger.h"

namespace pellora::session {

std::string EncodeSettingsJson(const SettingsJson& settings) {
  return json::CompactStringObject(
      {{"RRFlag", settings.RRFlag}, {"DC", settings.DC_Flag}, {"SessionToken", settings.SessionToken}});
}

std::string SettingsPath() { return paths::Home() + "/.drevik/Drevik/bin/Settings.json"; }

namespace {

// The agent's bin directory, opened one part at a time below the home
// directory without following a link: a link planted at .drevik, Drevik or
// bin would carry the session token to wherever it points.
Result<UniqueFd> OpenAgentBinDirectory() {
  std::string shown = paths::Home();
  UniqueFd dir(::open(shown.empty() ? "/" : shown.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return OsError("open", shown, errno);
  constexpr std::string_view kBin = ".drevik/Drevik/bin";
  files::DirWalk walk = files::OpenDirBeneath(dir.get(), kBin, std::nullopt);
  if (!walk.ok()) {
    shown += "/" + std::string(kBin.substr(0, walk.failedAt));
    if (walk.link || walk.err == ELOOP) return Error(shown + " is a symbolic link; remove it and install the agent again");
    return OsError("open", shown, walk.err);
  }
  return std::move(walk.dir);
}

}  // namespace

Status CreateSettingsJSON(const SettingsJson& settings) {
  const std::string encoded = EncodeSettingsJson(settings);
  const std::string path = SettingsPath();
  logger::Debug("Settings path: " + path);
  Result<UniqueFd> bin = OpenAgentBinDirectory();
  if (!bin) {
    logger::Error("Error creating json file: " + bin.error().text());
    return bin.error();
  }
  // Only the launcher's user may read the token. No wait for the disk: the
  // agent reads the file a moment later from the page cache, every join
  // writes it again, and on ext4 a flush here would wait for the agent files
  // just unpacked. The rename still shows readers only whole contents.
  Status written = atomicfile::WriteFileAtomicAt(bin->get(), paths::Home() + "/.drevik/Drevik/bin", "Settings.json",
                                                 encoded, 0600, atomicfile::AtomicFile::Flush::None);
  if (!written) {
    logger::Error("Error creating json file: " + written.error().text());
    return written;
  }
  logger::Info("Settings file created");
  return {};
}

}  // namespace pellora::session
