/*
 * Binds both kinds of request to the real HTTPS client; the lambdas capture nothing, so the
 * returned Network depends on no local state.
 */
#include "Upgrader/network.h"

#include <chrono>

namespace pellora::upgrader {

Network HttpsNetwork() {
  Network net;
  net.fetchCheck = [](const std::string& url) {
    https::Limits limits;
    limits.total = std::chrono::seconds(10);
    return https::Fetch(https::Method::Get, url, limits);
  };
  net.fetchToFile = [](const std::string& url, int fd) {
    return https::FetchToFile(url, fd, https::DownloadLimits());
  };
  return net;
}

}  // namespace pellora::upgrader
