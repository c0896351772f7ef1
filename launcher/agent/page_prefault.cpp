#include "launcher/agent/page_prefault.h"

#include <sys/mman.h>

#include <algorithm>

#include "internal/cpus/usable_cpus.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace pellora::agent {
namespace {

// One huge page: the unit each thread takes in turn.
constexpr size_t kUnit = 2u << 20;
// Below this the threads cost more than they save.
constexpr size_t kWorthIt = 4 * kUnit;
constexpr unsigned kMaxThreads = 4;

}  // namespace

PagePrefault::PagePrefault(char* data, size_t size) : data_(data), size_(size) {
  if (size < kWorthIt) return;
  // The CPUs the process may use, not the machine's: on two allowed CPUs
  // more threads would only take turns from the reading one.
  const unsigned cores = static_cast<unsigned>(std::max(1, cpus::UsableCpus()));
  const unsigned n = std::min(kMaxThreads, std::max(1u, cores / 2));
  threads_.reserve(n);
  for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this, i, n] { Run(i, n); });
}

void PagePrefault::Stop() {
  stop_.store(true, std::memory_order_relaxed);
  for (auto& t : threads_) t.join();
  threads_.clear();
}

void PagePrefault::Run(size_t first, size_t step) {
  for (size_t unit = first; unit * kUnit < size_; unit += step) {
    if (stop_.load(std::memory_order_relaxed)) return;
    const size_t at = unit * kUnit;
    // Faults the pages in as a write would, without writing: whatever the
    // filler already put there stays.
    if (::madvise(data_ + at, std::min(kUnit, size_ - at), MADV_POPULATE_WRITE) != 0) return;
  }
}

}  // namespace pellora::agent
