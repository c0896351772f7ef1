#include "launcher/agent/unpack_writer.h"

#include <algorithm>
#include <cstring>

namespace pellora::agent {
namespace {

// Data goes to the writer in batches of this size, at most this many at
// once: bounded memory, and few large writes.
constexpr size_t kChunkBytes = 1 << 20;
constexpr size_t kMaxChunks = 8;
// A batch of directories and empty files goes over at this many steps, so
// the writer does not wait long for work while the caller reads on.
constexpr size_t kMaxOps = 256;
// Files claiming at most this much are written by the caller while the
// writer has work enough in hand.
constexpr uint64_t kCallerWrittenBytes = 64 * 1024;
// The writer's work in hand (in Work's steps, about half a millisecond):
// below it a small file goes to the writer whole, so the writer never runs
// dry while the caller still writes files itself, and never falls so far
// behind that the caller waits for it at the end.
constexpr size_t kKeepAhead = 128;
// A batch goes over early, once it holds this much work, while the writer
// has less than this left: it gets more before it runs out, with one
// hand-over for many steps.
constexpr size_t kRunningLow = kKeepAhead / 2;
// Bytes of data the writer writes in about one step.
constexpr size_t kBytesPerStep = 16 * 1024;
// Each caller-written file holds a descriptor until it is placed: a batch
// goes over at this many, and the caller waits while too many are out,
// until half of them are placed (one wake-up for many files).
constexpr size_t kStagedPerBatch = 32;
constexpr size_t kMaxStagedOut = UnpackWriter::kMostStaged;
constexpr size_t kStagedResume = kMaxStagedOut / 2;

}  // namespace

UnpackWriter::UnpackWriter(ConfinedTree& tree) : tree_(tree), thread_([this] { Run(); }) {}

UnpackWriter::~UnpackWriter() { (void)Finish(); }

UnpackWriter::Chunk UnpackWriter::TakeChunk() {
  std::unique_lock lock(mu_);
  callerWaiting_ = true;
  changed_.wait(lock, [&] { return !spare_.empty() || chunksOut_ < kMaxChunks; });
  callerWaiting_ = false;
  ++chunksOut_;
  if (!spare_.empty()) {
    Chunk c = std::move(spare_.back());
    spare_.pop_back();
    return c;
  }
  lock.unlock();
  return std::make_unique_for_overwrite<char[]>(kChunkBytes);
}

void UnpackWriter::StartChunk() {
  if (!current_.chunk) current_.chunk = TakeChunk();
}

void UnpackWriter::WaitForStagedRoom() {
  if (current_.staged + stagedOut_.load(std::memory_order_relaxed) < kMaxStagedOut) return;
  HandOver();
  std::unique_lock lock(mu_);
  if (stagedOut_ < kMaxStagedOut) return;
  callerWaiting_ = true;
  changed_.wait(lock, [&] { return stagedOut_ <= kStagedResume || failed_.load(std::memory_order_relaxed); });
  callerWaiting_ = false;
}

size_t UnpackWriter::Work(const Op& op) {
  // Measured on ext4: an unnamed file and its write cost about as much as
  // naming it, a folder a little more.
  switch (op.kind) {
    case Kind::Dir: return 3;
    case Kind::Begin: return 2;
    case Kind::Data: return 1 + op.size / kBytesPerStep;
    case Kind::End:
    case Kind::Place: return 2;
    case Kind::Abort: return 1;
    case Kind::Fail: return 0;
  }
  return 0;
}

void UnpackWriter::HandOver() {
  if (current_.ops.empty()) return;
  bool wake;
  {
    std::lock_guard lock(mu_);
    wake = writerWaiting_;
    stagedOut_ += current_.staged;
    inHand_.fetch_add(current_.work, std::memory_order_relaxed);
    batches_.push_back(std::move(current_));
  }
  if (wake) changed_.notify_all();
  current_ = Batch{};
  currentUsed_ = 0;
}

void UnpackWriter::Queue(Op op) {
  if (op.kind == Kind::Place) ++current_.staged;
  current_.work += Work(op);
  current_.ops.push_back(std::move(op));
  if (current_.ops.size() >= kMaxOps || current_.staged >= kStagedPerBatch || WriterRunsLow()) HandOver();
}

bool UnpackWriter::WriterRunsLow() const {
  return current_.work >= kRunningLow && inHand_.load(std::memory_order_relaxed) < kRunningLow;
}

void UnpackWriter::QueueFailure(Failure failure, const Error& e) {
  // In entry order like the rest, so a failure of the writer in an earlier
  // entry is still the one reported; the caller stops reading now.
  Queue(Op{.kind = Kind::Fail, .rel = e.text(), .failure = failure, .code = e.code()});
  failed_ = true;
}

void UnpackWriter::MakeDirs(std::string rel) { Queue(Op{.kind = Kind::Dir, .rel = std::move(rel)}); }

void UnpackWriter::BeginFile(std::string rel, bool holdBack, uint64_t sizeHint, mode_t mode) {
  // While the writer has work enough, the caller writes a small file
  // itself; else the writer gets it whole: neither thread then waits for
  // the other, however their speeds compare.
  directActive_ = !holdBack && sizeHint <= kCallerWrittenBytes &&
                  inHand_.load(std::memory_order_relaxed) + current_.work >= kKeepAhead;
  if (!directActive_) {
    Queue(Op{.kind = Kind::Begin, .rel = std::move(rel), .holdBack = holdBack, .mode = mode});
    return;
  }
  WaitForStagedRoom();
  auto staged = tree_.Stage(rel, mode);
  if (!staged) {
    QueueFailure(Failure::CreateFile, staged.error());
    return;
  }
  direct_.emplace(std::move(*staged));
  directRel_ = std::move(rel);
}

void UnpackWriter::Append(const char* data, size_t size) {
  if (directActive_) {
    if (!direct_) return;  // its failure is queued already
    if (Status st = direct_->Write(data, size); !st) {
      direct_.reset();
      QueueFailure(Failure::WriteFile, st.error());
    }
    return;
  }
  while (size > 0) {
    StartChunk();
    size_t n = std::min(size, kChunkBytes - currentUsed_);
    std::memcpy(current_.chunk.get() + currentUsed_, data, n);
    NoteData(n);
    data += n;
    size -= n;
  }
}

std::span<char> UnpackWriter::Room() {
  if (directActive_) return {};
  StartChunk();
  return {current_.chunk.get() + currentUsed_, kChunkBytes - currentUsed_};
}

void UnpackWriter::Appended(size_t size) {
  if (size > 0) NoteData(size);
}

void UnpackWriter::NoteData(size_t n) {
  // Pieces of one file that follow each other in the chunk are one write.
  if (!current_.ops.empty() && current_.ops.back().kind == Kind::Data &&
      current_.ops.back().offset + current_.ops.back().size == currentUsed_) {
    Op& data = current_.ops.back();
    current_.work -= Work(data);
    data.size += n;
    current_.work += Work(data);
  } else {
    current_.ops.push_back(Op{.kind = Kind::Data, .offset = currentUsed_, .size = n});
    current_.work += Work(current_.ops.back());
  }
  currentUsed_ += n;
  if (currentUsed_ == kChunkBytes || WriterRunsLow()) HandOver();
}

void UnpackWriter::EndFile() {
  if (!directActive_) {
    Queue(Op{.kind = Kind::End});
    return;
  }
  directActive_ = false;
  if (!direct_) return;
  Queue(Op{.kind = Kind::Place, .rel = std::move(directRel_), .staged = std::move(direct_)});
  direct_.reset();
}

void UnpackWriter::AbortFile() {
  if (!directActive_) {
    Queue(Op{.kind = Kind::Abort});
    return;
  }
  directActive_ = false;
  direct_.reset();  // never named, so nothing to remove
}

bool UnpackWriter::failed() { return failed_.load(std::memory_order_relaxed); }

UnpackWriter::Outcome UnpackWriter::Finish() {
  if (thread_.joinable()) {
    direct_.reset();
    directActive_ = false;
    HandOver();
    {
      std::lock_guard lock(mu_);
      batches_.push_back(Batch{.stop = true});
    }
    changed_.notify_all();
    thread_.join();
  }
  std::lock_guard lock(mu_);
  return outcome_;
}

UnpackWriter::Outcome UnpackWriter::CommitHeld() {
  Outcome finished = Finish();
  if (finished.failure != Failure::None || !held_) return finished;
  Status st = tree_.Place(held_->file, held_->rel);
  held_.reset();
  if (!st) return {Failure::CreateFile, st.error()};
  return {};
}

void UnpackWriter::Run() {
  for (;;) {
    Batch batch;
    {
      std::unique_lock lock(mu_);
      writerWaiting_ = true;
      changed_.wait(lock, [&] { return !batches_.empty(); });
      writerWaiting_ = false;
      batch = std::move(batches_.front());
      batches_.pop_front();
    }
    if (batch.stop) break;
    size_t left = batch.work;
    for (Op& op : batch.ops) {
      if (outcome_.failure != Failure::None) break;  // only this thread sets it
      const size_t done = Work(op);
      Apply(op, batch.chunk.get());
      left -= done;
      inHand_.fetch_sub(done, std::memory_order_relaxed);
    }
    inHand_.fetch_sub(left, std::memory_order_relaxed);  // ops dropped after a failure
    const size_t staged = batch.staged;
    batch.ops.clear();  // files never placed go before the caller may stage more
    if (batch.chunk || staged > 0) {
      bool wake;
      {
        std::lock_guard lock(mu_);
        if (batch.chunk) {
          spare_.push_back(std::move(batch.chunk));
          --chunksOut_;
        }
        stagedOut_ -= staged;
        wake = callerWaiting_;
      }
      if (wake) changed_.notify_all();
    }
  }
  writing_.reset();  // an unfinished file is dropped
}

// GCC 14 takes the optionals' payloads here for possibly uninitialised when
// it inlines their destructors (its long-standing false positive with
// std::optional, GCC bug 80635); every path checks the optional first.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
void UnpackWriter::Apply(Op& op, const char* chunk) {
  std::optional<Written>& file = writing_;
  auto fail = [&](Failure kind, const Error& error) {
    file.reset();
    held_.reset();
    std::lock_guard lock(mu_);
    outcome_ = {kind, error};
    failed_ = true;
  };
  switch (op.kind) {
    case Kind::Dir:
      if (Status st = tree_.MakeDirs(op.rel); !st) fail(Failure::CreateDirectory, st.error());
      break;
    case Kind::Begin: {
      auto staged = tree_.Stage(op.rel, op.mode);
      if (!staged) {
        fail(Failure::CreateFile, staged.error());
        break;
      }
      file.emplace(Written{std::move(*staged), std::move(op.rel)});
      currentHeld_ = op.holdBack;
      break;
    }
    case Kind::Data:
      if (!file) break;
      if (Status st = file->file.Write(chunk + op.offset, op.size); !st) fail(Failure::WriteFile, st.error());
      break;
    case Kind::End:
      if (!file) break;
      if (currentHeld_) {
        held_.reset();  // an earlier held copy is dropped
        held_.emplace(std::move(*file));
        file.reset();
        break;
      }
      if (Status st = tree_.Place(file->file, file->rel); !st) {
        fail(Failure::CreateFile, st.error());
        break;
      }
      file.reset();
      break;
    case Kind::Abort:
      file.reset();
      break;
    case Kind::Place:
      if (Status st = tree_.Place(*op.staged, op.rel); !st) {
        fail(Failure::CreateFile, st.error());
        break;
      }
      break;
    case Kind::Fail:
      fail(op.failure, Error(op.rel, op.code));
      break;
  }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace pellora::agent
