#include "internal/archive/inflate_ahead.h"

#include <string_view>

#include "internal/cpus/usable_cpus.h"

namespace pellora::archive {
namespace {

// Inflated bytes per block: large enough that a hand-over is rare against
// the work in it, small enough that the blocks in flight stay in the cache.
constexpr size_t kBlock = 256 * 1024;
// Blocks in flight: one the reader holds, the rest filled or being filled.
constexpr size_t kSlots = 4;

}  // namespace

InflateAhead::InflateAhead(const void* data, size_t size, InflateEngine engine, InflateOn on)
    : members_(data, size, engine), check_(members_.crc32()) {
  if (on == InflateOn::Best) {
    const int usable = cpus::UsableCpus();
    on = std::string_view(members_.engine()) == "isa-l" && usable > 0 && usable < 3 ? InflateOn::ReadersThread
                                                                                 : InflateOn::OwnThread;
  }
  slots_.resize(on == InflateOn::OwnThread ? kSlots : 1);
  for (Slot& slot : slots_) slot.data.reset(new char[kBlock]);
  if (on == InflateOn::OwnThread) thread_ = std::thread([this] { Run(); });
}

InflateAhead::~InflateAhead() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void InflateAhead::Run() {
  for (size_t turn = 0;; ++turn) {
    {
      std::unique_lock lock(mu_);
      auto free = [&] { return stop_ || turn - released_ < kSlots; };
      if (!free()) {
        inflaterWaiting_ = true;
        changed_.wait(lock, free);
        inflaterWaiting_ = false;
      }
      if (stop_) return;
    }
    Slot& slot = slots_[turn % kSlots];
    Fill(slot);
    const bool last = slot.error || slot.size == 0;
    bool wake = false;
    {
      std::lock_guard lock(mu_);
      filled_ = turn + 1;
      done_ = last;
      wake = readerWaiting_;
    }
    if (wake) changed_.notify_all();
    if (last) return;
  }
}

void InflateAhead::Fill(Slot& slot) {
  Result<size_t> n = members_.Read(slot.data.get(), kBlock, slot.ends);
  slot.size = n ? *n : 0;
  slot.error = n ? std::nullopt : std::optional<Error>(n.error());
}

Result<std::span<const char>> InflateAhead::Next() {
  if (failure_) return *failure_;
  if (!thread_.joinable()) {
    if (done_) return std::span<const char>();
    Fill(slots_[0]);
    done_ = slots_[0].error || slots_[0].size == 0;
    return Checked(slots_[0]);
  }
  if (holding_) {
    bool wake = false;
    {
      std::lock_guard lock(mu_);
      ++released_;
      wake = inflaterWaiting_;
    }
    holding_ = false;
    if (wake) changed_.notify_all();
  }
  const size_t turn = released_;  // only this thread changes it
  {
    std::unique_lock lock(mu_);
    auto ready = [&] { return filled_ > turn; };
    if (!ready()) {
      if (done_) return std::span<const char>();  // the last block was the end
      readerWaiting_ = true;
      changed_.wait(lock, ready);
      readerWaiting_ = false;
    }
  }
  Slot& slot = slots_[turn % kSlots];
  holding_ = true;
  return Checked(slot);
}

Result<std::span<const char>> InflateAhead::Checked(Slot& slot) {
  // Members that ended before a fault are checked first: their damage came first.
  if (Status checked = check_.Take(slot.data.get(), slot.size, slot.ends); !checked) {
    failure_ = checked.error();
    return *failure_;
  }
  if (slot.error) {
    failure_ = slot.error;
    return *failure_;
  }
  return std::span<const char>(slot.data.get(), slot.size);
}

}  // namespace pellora::archive
