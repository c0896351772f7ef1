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
    https::Limits limits;
    limits.total = std::chrono::milliseconds(0);
    limits.lowSpeedBytes = 1024;
    limits.lowSpeedTime = std::chrono::seconds(60);
    limits.maxBodyBytes = 0;
    return https::FetchToFile(url, fd, limits);
  };
  return net;
}

}  // namespace pellora::upgrader
