#include "launcher/bridge/join_status.h"

#include <string>

#include "launcher/texts/texts.h"

namespace pellora::bridge {
namespace {

using texts::Tr;

// Long enough to read the sentence, short enough not to stay in the way.
constexpr int kSuccessSeconds = 8;

StatusStrip Stage(std::string text, StatusStrip::Bar bar = StatusStrip::Bar::Pulse) {
  StatusStrip s;
  s.text = std::move(text);
  s.bar = bar;
  s.rightToLeft = texts::RightToLeft();
  return s;
}

// `text` with its "%d" replaced by `n` (a catalogue never reaches a format
// function).
std::string WithNumber(std::string text, long long n) {
  if (size_t at = text.find("%d"); at != std::string::npos) text.replace(at, 2, std::to_string(n));
  return text;
}

std::string Sentence(session::JoinFailure failure, int httpStatus) {
  using session::JoinFailure;
  switch (failure) {
    case JoinFailure::None: return "";
    case JoinFailure::UnreadableDetails:
      return Tr("The join page sent details that could not be read. Reload the page and press Join again.");
    case JoinFailure::NoFetchTool:
      return Tr("The support agent could not be downloaded because neither wget nor curl is installed. "
                "Install one of them and press Join again.");
    case JoinFailure::ServiceUnreachable:
      return Tr("The support service could not be reached. Check the internet connection and press Join again.");
    case JoinFailure::DownloadFailed:
      return Tr("The support agent could not be downloaded. Check the internet connection and press Join again.");
    case JoinFailure::ServiceError:
      if (httpStatus > 0)
        return WithNumber(Tr("The support service could not provide the support agent (HTTP status %d). "
                             "Please tell your support contact."),
                          httpStatus);
      return Tr("The support service could not provide the support agent. Please tell your support contact.");
    case JoinFailure::DiskFull:
      return Tr("The disk is too full for the support agent. Free some space and press Join again.");
    case JoinFailure::DamagedPackage:
      return Tr("The downloaded support agent is damaged and could not be used. Please tell your support contact.");
    case JoinFailure::PackageUnverified:
      return Tr("The support agent offered could not be verified, so it was not installed. "
                "Please tell your support contact.");
    case JoinFailure::InstallFailed:
      return Tr("The support agent could not be installed. Press Join again; if that fails too, tell your "
                "support contact.");
    case JoinFailure::SessionRefused:
      return Tr("The support service did not accept this session. Check the session key and press Join again.");
    case JoinFailure::AgentNotStarted:
      return Tr("The support agent could not be started. Press Join again; if that fails too, reinstall the "
                "support application.");
  }
  return Tr("The session could not be started. Press Join again.");
}

}  // namespace

StatusStrip CheckingStatus() { return Stage(Tr("Checking the support agent…")); }

StatusStrip DownloadingStatus(long long written, long long announced) {
  if (announced <= 0) return Stage(Tr("Downloading the support agent…"));
  long long percent = written <= 0 ? 0 : written >= announced ? 100 : written * 100 / announced;
  StatusStrip s = Stage(WithNumber(Tr("Downloading the support agent… %d %%"), percent),
                        StatusStrip::Bar::Fraction);
  if (size_t at = s.text.find("%%"); at != std::string::npos) s.text.replace(at, 2, "%");
  s.fraction = static_cast<double>(percent) / 100.0;
  return s;
}

StatusStrip InstallingStatus() { return Stage(Tr("Installing the support agent…")); }

StatusStrip StartingStatus() { return Stage(Tr("Starting the session…")); }

StatusStrip FailureStatus(session::JoinFailure failure, int httpStatus) {
  StatusStrip s = Stage(Sentence(failure, httpStatus), StatusStrip::Bar::None);
  s.closable = true;
  return s;
}

StatusStrip SuccessStatus() {
  StatusStrip s = Stage(Tr("Session started: your support technician can now connect"), StatusStrip::Bar::None);
  s.closable = true;
  s.hideAfterSeconds = kSuccessSeconds;
  return s;
}

}  // namespace pellora::bridge
