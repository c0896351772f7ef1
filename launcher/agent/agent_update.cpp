// Bringing the installed agent up to date: the version check through the
// fetch tool, the download, the unpacking and the permissions.
#include "launcher/agent/agent_update.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string_view>

#include "internal/atomicfile/atomic_file.h"
#include "internal/files/make_dirs.h"
#include "internal/packagesig/package_check.h"
#include "internal/packagesig/package_digest.h"
#include "internal/packagesig/package_keys.h"
#include "internal/servicecontract/service_contract.h"
#include "launcher/agent/agent_install.h"
#include "launcher/agent/check_answer.h"
#include "launcher/agent/console.h"
#include "launcher/agent/download_command.h"
#include "launcher/agent/entry_target.h"
#include "launcher/agent/failure_cause.h"
#include "launcher/agent/fetch_address.h"
#include "launcher/agent/fetch_runner.h"
#include "launcher/agent/package_follow.h"
#include "launcher/agent/package_signature.h"
#include "launcher/agent/package_unpack.h"
#include "launcher/agent/staged_unpack.h"
#include "launcher/agent/staging_dir.h"
#include "internal/logger/logger.h"

namespace pellora::agent {
namespace {

// A service that stops answering must not hold the window still for ever:
// the check gets this long in all.
constexpr std::chrono::seconds kCheckTimeLimit{30};
// The download is held to the bounds of the programs' own HTTPS client: at
// least 1 KiB/s over every minute, half an hour in all, and no package
// larger than the cap.
constexpr DownloadBounds kDownloadBounds{std::chrono::seconds{60}, 1024, std::chrono::minutes{30},
                                         kMaxPackageBytes};
// A download temporary left by a launcher that was killed is this old at
// least before it is cleared away.
constexpr std::chrono::hours kStaleDownloadAge{1};

// The install base, or nullopt after printing why there is none.
std::optional<std::string> ChooseBase(const std::string& installPath) {
  if (!installPath.empty()) {
    struct stat st {};
    if (::stat(installPath.c_str(), &st) != 0 && errno == ENOENT) {
      Print(std::cout, "Provided path does not exist: " + installPath + "\n");
      return std::nullopt;
    }
    Print(std::cout, "Using provided path: " + installPath + "\n");
    return installPath;
  }
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    Print(std::cout, "Error getting home directory: $HOME is not set\n");
    return std::nullopt;
  }
  return std::string(home);
}

// A cancelled update is no failure: whoever cancelled it knows why.
void Report(UpdateObserver* observer, UpdateFailure failure, const std::string& cause,
            const Cancellation* cancel = nullptr) {
  if (observer && !IsCancelled(cancel)) observer->UpdateFailed(failure, cause);
}

// A package its signature does not vouch for: one log line, and the window
// tells it apart from a network fault.
void Refused(const Error& refusal, UpdateObserver* observer) {
  logger::Error(packagesig::RefusalLine(refusal));
  Print(std::cout, "Error downloading file: " + refusal.text() + "\n");
  Report(observer, UpdateFailure::PackageRefused, refusal.text());
}

// A failed fetch by its cause; `fallback` when the tool's exit says nothing
// more.
void ReportFetch(UpdateObserver* observer, const FetchFailure& why, UpdateFailure fallback, const std::string& cause) {
  switch (why.cause) {
    case FetchCause::Network: return Report(observer, UpdateFailure::NoConnection, cause);
    case FetchCause::HttpError:
      if (observer) observer->ServiceStatus(why.httpStatus);
      return Report(observer, UpdateFailure::ServiceError, cause);
    case FetchCause::WriteFailed: return Report(observer, UpdateFailure::DiskFull, cause);
    case FetchCause::TooLarge: return Report(observer, UpdateFailure::DamagedPackage, cause);
    case FetchCause::Other: break;
  }
  Report(observer, fallback, cause);
}

// A package that could not be read or unpacked: the disk, or the package,
// by the failure's code; `cause` is the console line that told it.
void ReportInstall(UpdateObserver* observer, const Error& failure, const std::string& cause,
                   const Cancellation* cancel) {
  Report(observer, FailureOf(failure, UpdateFailure::DamagedPackage), cause, cancel);
}

// Puts in place and makes executable the package that `unpack` unpacked
// into `staging` while `package` downloaded, once the download is whole and,
// with a key built in, its bytes are the ones the signature vouches for.
// The console line of a failure is also its cause for the observer.
void InstallPackage(PackageFollower& package, StagedUnpack& unpack, const StagingDir& staging,
                    const std::string& targetDir, UpdateObserver* observer,
                    const std::optional<packagesig::Manifest>& trust, const Cancellation* cancel) {
  if (observer) observer->Installing();
  PackageCheck check;
  if (trust)
    check = [&](std::string_view bytes) { return packagesig::CheckDigest(*trust, packagesig::DigestOf(bytes)); };
  const InstallOutcome outcome = CompleteInstall(package, unpack, staging, targetDir, check,
                                                 trust ? trust->version : "", std::cout, std::cout, cancel);
  switch (outcome.end) {
    case InstallOutcome::End::Installed:
    case InstallOutcome::End::Cancelled: return;
    case InstallOutcome::End::Refused: return Refused(outcome.error, observer);
    case InstallOutcome::End::Failed: return ReportInstall(observer, outcome.error, outcome.line, cancel);
  }
}

}  // namespace

void DoUpdate(const std::string& host, const std::string& installPath, UpdateObserver* observer,
              const Cancellation* cancel) {
  if (observer) observer->Checking();
  const std::string version = ReadVersionFile(installPath);
  Print(std::cout, "Architecture: 64\n");

  auto check = getDownloadCommand(servicecontract::AgentCheckUrl(host, version), "", /*toStdout=*/true);
  if (!check) {
    logger::Error("Neither wget nor curl is available");
    return Report(observer, UpdateFailure::NoFetchTool, check.error().text());
  }
  if (!check->banner.empty()) Print(std::cout, check->banner + "\n");
  FetchFailure checkFailure;
  auto body = RunCheckCommand(*check, kCheckTimeLimit, &checkFailure, cancel);
  if (IsCancelled(cancel)) return;
  if (!body) {
    logger::Error("Error running wget: " + body.error().text());
    return ReportFetch(observer, checkFailure, UpdateFailure::CheckFailed, check->tool + ": " + body.error().text());
  }
  logger::Info("Update check response received");
  auto answer = ParseAgentCheckAnswer(*body);
  if (!answer) {
    logger::Error("Error parsing JSON: " + answer.error().text());
    return Report(observer, UpdateFailure::BadCheckAnswer, "update check answer: " + answer.error().text());
  }
  if (!UpdateNeeded(*answer)) {
    logger::Info("No update needed");
    return;
  }
  const std::string& url = answer->downloadUrl;
  Print(std::cout, "Download URL: " + url + "\n");

  auto base = ChooseBase(installPath);
  if (!base) return Report(observer, UpdateFailure::InstallFailed, "no directory to install the agent in");
  const std::string targetDir = JoinPath(*base, ".drevik");
  if (Status made = files::MakeDirs(targetDir, 0755); !made) {
    Print(std::cout, "Error creating directory: " + made.error().text() + "\n");
    return Report(observer, FailureOf(made.error(), UpdateFailure::InstallFailed), made.error().text());
  }

  Print(std::cout, "Downloading update...\n");
  if (observer) observer->Downloading(0, -1);
  // Only the service's own secured addresses are fetched.
  if (!IsHttpsUrl(url)) {
    Print(std::cout, "Error downloading file: not an https address: \"" + url + "\"\n");
    return Report(observer, UpdateFailure::DownloadFailed, "not an https address: \"" + url + "\"");
  }
  const std::string tmpFile = JoinPath(targetDir, "update.tar.gz");
  // The signature comes first: nothing of a package it refuses is fetched,
  // and no more of one it signs than its size.
  std::optional<packagesig::Manifest> trust;
  DownloadBounds bounds = kDownloadBounds;
  if (!packagesig::AgentPublicKeys().empty()) {
    Result<packagesig::Manifest> manifest =
        packagesig::CheckSignature(packagesig::AgentPublicKeys(), FetchPackageSignature(url, tmpFile + ".sig", bounds),
                                   {PackageFileName(url), version});
    if (IsCancelled(cancel)) return;
    if (!manifest) return Refused(manifest.error(), observer);
    if (manifest->size < static_cast<unsigned long long>(bounds.maxBytes))
      bounds.maxBytes = static_cast<long long>(manifest->size);
    trust = std::move(*manifest);
  }
  // The tools open their output file by name and write through any link
  // there; they get a fresh file of ours, which replaces the package's name
  // only when complete. A failed download leaves nothing behind.
  atomicfile::RemoveStaleTemporaries(tmpFile, kStaleDownloadAge);
  auto target = atomicfile::AtomicFile::Create(tmpFile, 0644);
  if (!target) {
    Print(std::cout, "Error downloading file: " + target.error().text() + "\n");
    return Report(observer, FailureOf(target.error(), UpdateFailure::DownloadFailed), target.error().text());
  }
  auto download = getDownloadCommand(url, target->temporary_path(), /*toStdout=*/false);
  if (!download) {
    Print(std::cout, "Error: Neither wget nor curl is available for downloading the update.\n");
    return Report(observer, UpdateFailure::NoFetchTool, download.error().text());
  }
  Print(std::cout, download->banner + "\n");
  // The package is unpacked into a folder of its own as it arrives; only a
  // whole and checked download is put in place, and the folder goes with
  // every other ending.
  auto staging = StagingDir::Make(targetDir);
  if (!staging) {
    Print(std::cout, "Error creating directory: " + staging.error().text() + "\n");
    return Report(observer, FailureOf(staging.error(), UpdateFailure::InstallFailed), staging.error().text());
  }
  MakeRoomForUnpacking();
  auto package = PackageFollower::Start(target->temporary_path(), static_cast<size_t>(bounds.maxBytes));
  if (!package) {
    Print(std::cout, "Error opening downloaded file: " + package.error().text() + "\n");
    return ReportInstall(observer, package.error(), package.error().text(), cancel);
  }
  StagedUnpack unpack((*package)->input(), staging->path(), targetDir);
  DownloadProgress progress;
  if (observer) progress = [observer](long long written, long long announced) { observer->Downloading(written, announced); };
  FetchFailure why;
  Status fetched = RunDownloadCommand(*download, target->temporary_path(), bounds, progress, &why, cancel);
  if (IsCancelled(cancel)) {
    unpack.Stop();
    Print(std::cout, "Download cancelled\n");
    return;  // the temporary goes with `target`, the staging folder with `staging`
  }
  // The package is fetched again for every update, so waiting for the disk
  // to hold it (most of a second on a slow disk) would only delay the join.
  if (fetched) {
    fetched = target->Commit(atomicfile::AtomicFile::Flush::None);
    if (!fetched && fetched.error().code() == ErrorCode::NoSpace) why = {FetchCause::WriteFailed, 0};
  }
  if (!fetched) {
    unpack.Stop();
    // Support reads the log, not the console: the line goes to both.
    Print(std::cout, "Error downloading file: " + fetched.error().text() + "\n");
    logger::Error("Error downloading file: " + download->tool + ": " + fetched.error().text());
    return ReportFetch(observer, why, UpdateFailure::DownloadFailed, download->tool + ": " + fetched.error().text());
  }
  if (IsCancelled(cancel)) return;
  InstallPackage(**package, unpack, *staging, targetDir, observer, trust, cancel);
}

}  // namespace pellora::agent
