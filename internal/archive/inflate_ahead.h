#pragma once
// A gzip stream held in memory, inflated on a thread of its own a few blocks
// ahead of the reader, while the reader's thread checks each block against
// its members' trailers (GzipCheck) and uses it. The inflating thread does
// nothing but inflate, which is the slow part: the CRC-32, parsing and
// copying overlap with it. Where that thread would only take turns from the
// others, the blocks are inflated on the reader's thread as they are asked
// for, with the same checks.
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "internal/archive/gzip_check.h"
#include "internal/archive/gzip_members.h"
#include "internal/archive/growing_input.h"
#include "internal/archive/inflater.h"
#include "internal/result/result.h"

namespace pellora::archive {

// Where the inflating happens.
enum class InflateOn {
  // A thread of its own, except with ISA-L where the process may use fewer
  // than three CPUs: ISA-L inflates fast enough that there the hand-overs
  // and the turns taken from the reading and writing threads cost more than
  // the overlap saves (about a tenth slower on two CPUs).
  Best,
  OwnThread,
  ReadersThread,
};

class InflateAhead {
 public:
  // Starts inflating `size` bytes at `data`, which must outlive this.
  InflateAhead(const void* data, size_t size, InflateEngine engine = InflateEngine::Fastest,
               InflateOn on = InflateOn::Best);
  // Inflates the bytes of `input` as they arrive. The input must end
  // (Finish or Fail) before this is destroyed, as the inflating may wait
  // for it.
  explicit InflateAhead(GrowingInput& input, InflateEngine engine = InflateEngine::Fastest,
                        InflateOn on = InflateOn::Best);
  InflateAhead(const InflateAhead&) = delete;
  InflateAhead& operator=(const InflateAhead&) = delete;
  ~InflateAhead();  // stops the thread, if one runs

  // The next block of inflated bytes, checked as far as its members end in
  // it; valid until the next call. Empty at the stream's normal end, with
  // every member checked. Faults as GzipStream reports them; a block whose
  // member fails its check is not handed out.
  Result<std::span<const char>> Next();

  // The next `n` bytes of the stream into `out`, fewer only at its end, with
  // the same checks; the block Next gave last is no longer used. What was
  // inflated ahead already is copied, the rest is inflated straight into
  // `out`, and nothing more is inflated ahead until Next is called again, so
  // a caller that reads on this way gets its bytes without a copy. With
  // `throughBlocks` they are copied from whole blocks instead (the rest of
  // the last one is Next's), so a fault met just past them is reported now.
  Result<size_t> ReadInto(char* out, size_t n, bool throughBlocks = false);

  // Whether ReadInto's inflating straight into the caller's buffer beats
  // taking blocks and copying them: where the process may use fewer than
  // three CPUs, or the blocks are inflated on the reader's thread anyway.
  // With more CPUs and a thread of its own, the copy runs beside the
  // inflating while the checking would join it, which costs more.
  bool straightPays() const { return straightPays_; }

  // The engine at work, "isa-l" or "zlib".
  const char* engine() const { return members_.engine(); }
  // Whether a thread of its own inflates.
  bool ownThread() const { return thread_.joinable(); }

 private:
  struct Slot {
    std::unique_ptr<char[]> data;
    size_t size = 0;
    std::vector<MemberEnd> ends;
    std::optional<Error> error;
  };
  void Start(InflateOn on);
  void Run();
  void Fill(Slot& slot);  // inflates the next block into `slot`
  Result<std::span<const char>> Checked(Slot& slot);
  // The slot of the block handed out last.
  Slot& Held();
  // Gives it back, if it is held.
  void Release();
  // The next filled slot, now held, checked; nullptr at the end. Waits for
  // the inflating thread only when `wait`, else nullptr when none is ready.
  Result<Slot*> TakeFilled(bool wait);
  // Lets the inflating thread go on, if it was stopped.
  void Resume();
  // Stops the inflating thread before its next block, and waits for the
  // block it is filling, if any.
  void Pause();

  GzipMembers members_;  // the inflating thread's alone once it runs
  GzipCheck check_;      // the reader's
  std::vector<Slot> slots_;
  std::optional<Error> failure_;  // the reader's
  bool straightPays_ = false;
  bool holding_ = false;          // the reader holds the slot of its last block
  size_t taken_ = 0;              // bytes of the held slot handed out so far

  std::mutex mu_;
  std::condition_variable changed_;
  size_t filled_ = 0;    // slots filled so far, in turn
  size_t released_ = 0;  // slots given back by the reader so far
  bool stop_ = false;
  bool done_ = false;    // the last block is inflated (by the thread, or by the
                         // reader when there is none)
  bool readerWaiting_ = false;
  bool inflaterWaiting_ = false;
  bool paused_ = false;   // the reader inflates itself for now
  bool filling_ = false;  // the inflating thread is inside Fill
  std::thread thread_;  // last: started once everything else is in place
};

}  // namespace pellora::archive
