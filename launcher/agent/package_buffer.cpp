#include "launcher/agent/package_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace pellora::agent {
namespace {

// Zero becomes one page because mmap refuses an empty length; with 4096-byte pages 5000 becomes
// 8192.
size_t RoundToPages(size_t n) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return n == 0 ? page : (n + page - 1) / page * page;
}

Error NoMemory(size_t n, int err) {
  return Error("cannot hold " + std::to_string(n) + " bytes in memory: " + std::strerror(err));
}

// Where the system makes huge pages of any large mapping, this one is told
// not to be one (see the header).
void* MapSmallPages(size_t bytes) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p != MAP_FAILED) (void)::madvise(p, bytes, MADV_NOHUGEPAGE);
  return p;
}

}  // namespace

Result<PackageBuffer> PackageBuffer::Reserve(size_t capacity) {
  const size_t bytes = RoundToPages(capacity);
  void* p = MapSmallPages(bytes);
  if (p == MAP_FAILED) return NoMemory(bytes, errno);
  PackageBuffer b;
  b.data_ = static_cast<char*>(p);
  b.capacity_ = bytes;
  return b;
}

PackageBuffer::PackageBuffer(PackageBuffer&& o) noexcept
    : data_(std::exchange(o.data_, nullptr)),
      size_(std::exchange(o.size_, 0)),
      capacity_(std::exchange(o.capacity_, 0)) {}

PackageBuffer& PackageBuffer::operator=(PackageBuffer&& o) noexcept {
  if (this != &o) {
    Release();
    data_ = std::exchange(o.data_, nullptr);
    size_ = std::exchange(o.size_, 0);
    capacity_ = std::exchange(o.capacity_, 0);
  }
  return *this;
}

PackageBuffer::~PackageBuffer() { Release(); }

void PackageBuffer::Release() {
  if (data_) ::munmap(data_, capacity_);
  data_ = nullptr;
  size_ = capacity_ = 0;
}

Status PackageBuffer::Grow(size_t capacity) {
  const size_t bytes = RoundToPages(capacity);
  if (bytes <= capacity_) return Status::Ok();
  if (!data_) {
    auto fresh = Reserve(bytes);
    if (!fresh) return fresh.error();
    *this = std::move(*fresh);
    return Status::Ok();
  }
  void* p = ::mremap(data_, capacity_, bytes, MREMAP_MAYMOVE);
  if (p == MAP_FAILED) return NoMemory(bytes, errno);
  (void)::madvise(p, bytes, MADV_NOHUGEPAGE);
  data_ = static_cast<char*>(p);
  capacity_ = bytes;
  return Status::Ok();
}

}  // namespace pellora::agent
