#pragma once
// Compressed bytes that are still arriving, in one buffer that never moves:
// one thread adds to the end as bytes come in (a download), the inflating
// thread reads what is there and waits for more. The buffer's address stays
// fixed because the inflaters may hand back bytes from earlier calls.
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>

#include "internal/result/result.h"

namespace pellora::archive {

class GrowingInput {
 public:
  // The bytes arrive at `data`, which must outlive this.
  explicit GrowingInput(const void* data) : data_(static_cast<const unsigned char*>(data)) {}
  GrowingInput(const GrowingInput&) = delete;
  GrowingInput& operator=(const GrowingInput&) = delete;

  const unsigned char* data() const { return data_; }

  // The producer's side. The first `size` bytes at data() are in place.
  void Grow(size_t size);
  // No more bytes come: what is there is all of it.
  void Finish();
  // The bytes stop coming for `why`: readers waiting or yet to wait get it.
  // Only the first end, Finish or Fail, counts.
  void Fail(const Error& why);

  // The reader's side: waits until more than `have` bytes are there or no
  // more can come, and returns how many there are (equal to `have` only at
  // the end). The producer's failure once there is one.
  Result<size_t> WaitBeyond(size_t have);
  // How many bytes are there now, without waiting.
  size_t size();

 private:
  const unsigned char* const data_;
  std::mutex mu_;
  std::condition_variable grown_;
  size_t size_ = 0;
  bool ended_ = false;
  std::optional<Error> failure_;
};

}  // namespace pellora::archive
