#include "internal/archive/inflate_ahead.h"

#include <algorithm>
#include <cstring>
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
  Start(on);
}

InflateAhead::InflateAhead(GrowingInput& input, InflateEngine engine, InflateOn on)
    : members_(input, engine), check_(members_.crc32()) {
  Start(on);
}

void InflateAhead::Start(InflateOn on) {
  const int usable = cpus::UsableCpus();
  const bool fewCpus = usable > 0 && usable < 3;
  if (on == InflateOn::Best)
    on = std::string_view(members_.engine()) == "isa-l" && fewCpus ? InflateOn::ReadersThread : InflateOn::OwnThread;
  straightPays_ = fewCpus || on == InflateOn::ReadersThread;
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
      auto free = [&] { return stop_ || (!paused_ && turn - released_ < kSlots); };
      if (!free()) {
        inflaterWaiting_ = true;
        changed_.wait(lock, free);
        inflaterWaiting_ = false;
      }
      if (stop_) return;
      filling_ = true;
    }
    Slot& slot = slots_[turn % kSlots];
    Fill(slot);
    const bool last = slot.error || slot.size == 0;
    bool wake = false;
    {
      std::lock_guard lock(mu_);
      filling_ = false;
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

InflateAhead::Slot& InflateAhead::Held() { return slots_[thread_.joinable() ? released_ % kSlots : 0]; }

void InflateAhead::Release() {
  if (!holding_) return;
  holding_ = false;
  if (!thread_.joinable()) return;
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    ++released_;
    wake = inflaterWaiting_;
  }
  if (wake) changed_.notify_all();
}

Result<InflateAhead::Slot*> InflateAhead::TakeFilled(bool wait) {
  Release();
  if (!thread_.joinable()) {
    if (done_) return nullptr;
    Fill(slots_[0]);
    done_ = slots_[0].error || slots_[0].size == 0;
  } else {
    const size_t turn = released_;  // only this thread changes it
    std::unique_lock lock(mu_);
    auto ready = [&] { return filled_ > turn; };
    if (!ready()) {
      if (done_ || !wait) return nullptr;  // done: the last block was the end
      readerWaiting_ = true;
      changed_.wait(lock, ready);
      readerWaiting_ = false;
    }
  }
  Slot& slot = Held();
  holding_ = true;
  taken_ = 0;
  if (auto block = Checked(slot); !block) return block.error();
  if (slot.size == 0) return nullptr;
  return &slot;
}

void InflateAhead::Resume() {
  if (!thread_.joinable()) return;
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    wake = paused_ && inflaterWaiting_;
    paused_ = false;
  }
  if (wake) changed_.notify_all();
}

void InflateAhead::Pause() {
  std::unique_lock lock(mu_);
  paused_ = true;
  readerWaiting_ = true;
  changed_.wait(lock, [&] { return !filling_; });
  readerWaiting_ = false;
}

Result<std::span<const char>> InflateAhead::Next() {
  if (failure_) return *failure_;
  if (holding_ && taken_ < Held().size) {
    // The rest of a block that ReadInto took only part of.
    Slot& slot = Held();
    const size_t from = taken_;
    taken_ = slot.size;
    return std::span<const char>(slot.data.get() + from, slot.size - from);
  }
  Resume();
  Result<Slot*> slot = TakeFilled(/*wait=*/true);
  if (!slot) return slot.error();
  if (!*slot) return std::span<const char>();
  taken_ = (*slot)->size;
  return std::span<const char>((*slot)->data.get(), (*slot)->size);
}

Result<size_t> InflateAhead::ReadInto(char* out, size_t n, bool throughBlocks) {
  if (failure_) return *failure_;
  size_t done = 0;
  // What is inflated already comes first, in stream order.
  for (;;) {
    if (holding_) {
      Slot& slot = Held();
      const size_t k = std::min(n - done, slot.size - taken_);
      std::memcpy(out + done, slot.data.get() + taken_, k);
      taken_ += k;
      done += k;
    }
    if (done == n) return done;
    if (throughBlocks) {
      Resume();
      Result<Slot*> slot = TakeFilled(/*wait=*/true);
      if (!slot) return slot.error();
      if (!*slot) return done;
      continue;
    }
    if (!thread_.joinable()) break;
    // Blocks the other thread filled before it stopped come next.
    Pause();
    Result<Slot*> slot = TakeFilled(/*wait=*/false);
    if (!slot) return slot.error();
    if (!*slot) break;
  }
  {
    std::unique_lock lock(mu_, std::defer_lock);
    if (thread_.joinable()) lock.lock();
    if (done_) return done;
  }
  // The rest straight into `out`, on this thread while the other waits.
  Release();
  std::vector<MemberEnd> ends;
  while (done < n) {
    Result<size_t> got = members_.Read(out + done, n - done, ends);
    if (!got) {
      // Members that ended before the fault are checked first, as for blocks.
      Status checked = check_.Take(out + done, 0, ends);
      failure_ = checked ? got.error() : checked.error();
      return *failure_;
    }
    if (Status checked = check_.Take(out + done, *got, ends); !checked) {
      failure_ = checked.error();
      return *failure_;
    }
    done += *got;
    if (*got == 0) {
      std::unique_lock lock(mu_, std::defer_lock);
      if (thread_.joinable()) lock.lock();
      done_ = true;
      break;
    }
  }
  return done;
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
