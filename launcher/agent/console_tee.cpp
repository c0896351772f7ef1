#include "launcher/agent/console_tee.h"

namespace pellora::agent {
namespace {
// A progress bar redrawn in place never ends its line; it is not kept whole.
constexpr size_t kMaxKept = 4096;
}  // namespace

std::string ConsoleTee::lastLine() const { return current_.empty() ? last_ : current_; }

std::streamsize ConsoleTee::xsputn(const char* s, std::streamsize n) {
  out_.write(s, n);
  for (std::streamsize i = 0; i < n; ++i) {
    char c = s[i];
    if (c == '\n' || c == '\r') {
      if (!current_.empty()) last_ = std::move(current_);
      current_.clear();
    } else if (current_.size() < kMaxKept) {
      current_.push_back(c);
    }
  }
  return n;
}

int ConsoleTee::overflow(int c) {
  if (c == std::streambuf::traits_type::eof()) return std::streambuf::traits_type::not_eof(c);
  char ch = static_cast<char>(c);
  xsputn(&ch, 1);
  return c;
}

int ConsoleTee::sync() {
  out_.flush();
  return 0;
}

}  // namespace pellora::agent
