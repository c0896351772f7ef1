#include "launcher/bridge/join_status.h"

#include <string>

namespace pellora::bridge {
namespace {

StatusStrip Stage(std::string text, StatusStrip::Bar bar = StatusStrip::Bar::Pulse) {
  StatusStrip s;
  s.text = std::move(text);
  s.bar = bar;
  return s;
}

const char* Sentence(session::JoinFailure failure) {
  using session::JoinFailure;
  switch (failure) {
    case JoinFailure::None: return "";
    case JoinFailure::UnreadableDetails:
      return "The join page sent details that could not be read. Reload the page and press Join again.";
    case JoinFailure::NoFetchTool:
      return "The support agent could not be downloaded because neither wget nor curl is installed. "
             "Install one of them and press Join again.";
    case JoinFailure::ServiceUnreachable:
      return "The support service could not be reached. Check the internet connection and press Join again.";
    case JoinFailure::DownloadFailed:
      return "The support agent could not be downloaded. Check the internet connection and press Join again.";
    case JoinFailure::PackageUnverified:
      return "The support agent offered could not be verified, so it was not installed. Contact the support "
             "service.";
    case JoinFailure::InstallFailed:
      return "The support agent could not be installed. Make sure the disk has free space and press Join again.";
    case JoinFailure::SessionRefused:
      return "The support service did not accept this session. Check the session key and press Join again.";
    case JoinFailure::AgentNotStarted:
      return "The support agent could not be started. Press Join again; if that fails too, reinstall the "
             "support application.";
  }
  return "The session could not be started. Press Join again.";
}

}  // namespace

StatusStrip CheckingStatus() { return Stage("Checking the support agent\u2026"); }

StatusStrip DownloadingStatus(long long written, long long announced) {
  if (announced <= 0) return Stage("Downloading the support agent\u2026");
  long long percent = written <= 0 ? 0 : written >= announced ? 100 : written * 100 / announced;
  StatusStrip s = Stage("Downloading the support agent\u2026 " + std::to_string(percent) + " %",
                        StatusStrip::Bar::Fraction);
  s.fraction = static_cast<double>(percent) / 100.0;
  return s;
}

StatusStrip InstallingStatus() { return Stage("Installing the support agent\u2026"); }

StatusStrip StartingStatus() { return Stage("Starting the session\u2026"); }

StatusStrip FailureStatus(session::JoinFailure failure) {
  StatusStrip s = Stage(Sentence(failure), StatusStrip::Bar::None);
  s.closable = true;
  return s;
}

}  // namespace pellora::bridge
