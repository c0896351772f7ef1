#include "internal/redaction/secret_book.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "internal/redaction/redaction.h"
#include "internal/text/trim.h"

namespace pellora::redaction {
namespace {

class SecretBook {
 public:
  void Add(std::string_view value) {
    std::unique_lock lock(mutex_);
    // A value remembered again becomes the newest: the record's secrets are
    // remembered at every save, so a flood of page values never pushes them out.
    if (auto it = std::find(values_.begin(), values_.end(), value); it != values_.end()) {
      std::rotate(it, it + 1, values_.end());
      return;
    }
    while (!values_.empty() && (values_.size() == kMaxRemembered || bytes_ + value.size() > kMaxRememberedBytes)) {
      bytes_ -= values_.front().size();
      values_.erase(values_.begin());
    }
    values_.emplace_back(value);
    bytes_ += value.size();
    any_.store(true, std::memory_order_release);
  }
  std::string Redact(std::string_view text) const {
    // The common case of a process that holds nothing yet takes no lock.
    if (!any_.load(std::memory_order_acquire)) return std::string(text);
    std::shared_lock lock(mutex_);
    return RedactSecrets(text, values_);
  }

 private:
  mutable std::shared_mutex mutex_;
  std::vector<std::string> values_;
  std::size_t bytes_ = 0;  // of values_
  std::atomic<bool> any_{false};
};

// Never destroyed: threads may still log while the process exits.
SecretBook& Book() {
  static SecretBook* book = new SecretBook;
  return *book;
}

void AddPersonal(std::string_view value) {
  value = text::Trim(value, text::kSpaceAndTab);
  if (value.size() >= kShortestPersonal && value.size() <= kLongestRemembered) Book().Add(value);
}

}  // namespace

void RememberSecret(std::string_view secret) {
  if (!secret.empty() && secret.size() <= kLongestRemembered) Book().Add(secret);
}

void RememberPersonal(std::string_view value) {
  AddPersonal(value);
  const std::size_t open = value.rfind('<');
  const std::size_t close = value.rfind('>');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return;
  AddPersonal(value.substr(0, open));
  AddPersonal(value.substr(open + 1, close - open - 1));
}

std::string RedactRemembered(std::string_view text) { return Book().Redact(text); }

}  // namespace pellora::redaction
