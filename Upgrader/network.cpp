#include "Upgrader/network.h"

#include <chrono>

#include "internal/packagesig/signature_file.h"

namespace pellora::upgrader {

Network HttpsNetwork() {
  Network net;
  net.fetchCheck = [](const std::string& url) {
    https::Limits limits;
    limits.total = std::chrono::seconds(10);
    return https::Fetch(https::Method::Get, url, limits);
  };
  net.fetchSignature = [](const std::string& url) {
    https::Limits limits;
    limits.total = kSignatureTime;
    limits.maxBodyBytes = packagesig::kMaxSignatureFileBytes;
    return https::Fetch(https::Method::Get, url, limits);
  };
  net.fetchToFile = [](const std::string& url, int fd, unsigned long long maxBytes) {
    https::Limits limits = https::DownloadLimits();
    if (maxBytes > 0 && maxBytes < limits.maxBodyBytes) limits.maxBodyBytes = static_cast<size_t>(maxBytes);
    return https::FetchToFile(url, fd, limits);
  };
  return net;
}

}  // namespace pellora::upgrader
