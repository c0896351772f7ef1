#pragma once
// What an agent update reports while it runs, for a caller that shows it
// (the window's progress strip). Called on the updating thread.
#include <string>

namespace pellora::agent {

// Why an update stopped.
enum class UpdateFailure {
  NoFetchTool,     // neither wget nor curl on the search path
  CheckFailed,     // the version check did not run through (service down, stalled)
  BadCheckAnswer,  // the check's answer was no usable JSON
  DownloadFailed,  // the package could not be fetched (stalled, refused, not https)
  InstallFailed,   // the package could not be read or unpacked
  PackageRefused,  // the package's signature is missing or does not vouch for it
  NoConnection,    // no connection or no answer in time, at the check or the download
  ServiceError,    // the service answered the check or the download with an error status
  DiskFull,        // no space left for the package or the unpacked agent
  DamagedPackage,  // the package is broken, or no package at all
};

class UpdateObserver {
 public:
  virtual ~UpdateObserver() = default;
  virtual void Checking() = 0;
  // `announced` is the size the server announced, -1 when it gave none.
  virtual void Downloading(long long written, long long announced) = 0;
  virtual void Installing() = 0;
  // `cause` is the failure's own text, as the console or the log shows it.
  virtual void UpdateFailed(UpdateFailure failure, const std::string& cause) = 0;
  // Told just before UpdateFailed(ServiceError): the service's error status,
  // 0 when the tool did not say.
  virtual void ServiceStatus(int httpStatus) { (void)httpStatus; }
};

}  // namespace pellora::agent
