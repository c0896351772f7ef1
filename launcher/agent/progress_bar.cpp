#include "launcher/agent/progress_bar.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "launcher/agent/console.h"

namespace pellora::agent {
namespace {

constexpr int kBarWidth = 40;

}  // namespace

ProgressBar::ProgressBar(std::ostream& out, uint64_t contentLength) : out_(out), contentLength_(contentLength) {
  if (contentLength_ > 0) {
    char line[64];
    std::snprintf(line, sizeof line, "Processing update (%.2f MB):\n", static_cast<double>(contentLength_) / 1024 / 1024);
    Print(out_, line);
  } else {
    Print(out_, "Processing update (unknown size)...\n");
  }
}

void ProgressBar::Update(uint64_t count) {
  if (contentLength_ == 0) return;
  const int percent = static_cast<int>(std::min<uint64_t>(count * 100 / contentLength_, 100));
  if (percent == lastPercent_) return;
  lastPercent_ = percent;
  std::string bar(static_cast<size_t>(percent * kBarWidth / 100), '=');
  char line[kBarWidth + 16];
  std::snprintf(line, sizeof line, "\r[%-*s] %3d%%", kBarWidth, bar.c_str(), percent);
  Print(out_, line);
}

}  // namespace pellora::agent
