#include "internal/redaction/redacting_console.h"

#include <mutex>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "internal/redaction/secret_book.h"

namespace pellora::redaction {
namespace {

class RedactingBuffer : public std::streambuf {
 public:
  explicit RedactingBuffer(std::streambuf* target) : target_(target) {}

 protected:
  int overflow(int c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    Pending().push_back(static_cast<char>(c));
    if (c == '\n' || c == '\r') WritePending(false);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::string& pending = Pending();
    pending.append(s, static_cast<std::size_t>(n));
    if (pending.find_first_of("\n\r") != std::string::npos) WritePending(false);
    return n;
  }
  int sync() override {
    WritePending(true);
    std::lock_guard lock(mutex_);
    return target_->pubsync();
  }

 private:
  // Each thread's text of its own, so lines of two threads never mix.
  static std::string& Pending() {
    thread_local std::string pending;
    return pending;
  }
  // Writes up to the last line end, or everything on a flush.
  void WritePending(bool all) {
    std::string& pending = Pending();
    const std::size_t end = all ? pending.size() : pending.find_last_of("\n\r") + 1;
    if (end == 0 || pending.empty()) return;
    const std::string text = RedactRemembered(std::string_view(pending).substr(0, end));
    pending.erase(0, end);
    std::lock_guard lock(mutex_);
    target_->sputn(text.data(), static_cast<std::streamsize>(text.size()));
  }

  std::streambuf* target_;
  std::mutex mutex_;
};

}  // namespace

void RedactConsole(std::ostream& out) {
  // Never destroyed, and kept reachable from here: the streams are flushed
  // after static destructors ran, and a stream may be gone before that.
  static auto* buffers = new std::vector<RedactingBuffer*>;
  static std::mutex buffersMutex;
  std::lock_guard lock(buffersMutex);
  buffers->push_back(new RedactingBuffer(out.rdbuf()));
  out.rdbuf(buffers->back());
}

}  // namespace pellora::redaction
