#pragma once
// The memory that holds the whole downloaded package: anonymous pages that
// are only address space until the bytes arrive, and growing moves no bytes.
// Not huge pages: the buffer fills as the download arrives, and on two CPUs
// faulting in 2 MiB pages at a time kept the reading of the package some
// 20 ms behind the fetch tool, which the unpacking then waited for.
#include <cstddef>

#include "internal/result/result.h"

namespace pellora::agent {

class PackageBuffer {
 public:
  // Room for `capacity` bytes (at least one page); size() starts at 0.
  static Result<PackageBuffer> Reserve(size_t capacity);

  PackageBuffer() = default;
  PackageBuffer(PackageBuffer&& o) noexcept;
  PackageBuffer& operator=(PackageBuffer&& o) noexcept;
  PackageBuffer(const PackageBuffer&) = delete;
  PackageBuffer& operator=(const PackageBuffer&) = delete;
  ~PackageBuffer();

  const char* data() const { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }

  // Where the next bytes go, and how many fit there.
  char* tail() { return data_ + size_; }
  size_t room() const { return capacity_ - size_; }
  // Counts `n` bytes written at tail().
  void Advance(size_t n) { size_ += n; }
  // At least `capacity` bytes of room in all, keeping the content.
  Status Grow(size_t capacity);

 private:
  void Release();

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;  // what is mapped
};

}  // namespace pellora::agent
