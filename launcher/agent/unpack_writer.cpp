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

void UnpackWriter::StartBatch() {
  if (!current_.chunk) current_.chunk = TakeChunk();
}

void UnpackWriter::HandOver() {
  if (current_.ops.empty()) return;
  bool wake;
  {
    std::lock_guard lock(mu_);
    wake = writerWaiting_;
    batches_.push_back(std::move(current_));
  }
  if (wake) changed_.notify_all();
  current_ = Batch{};
  currentUsed_ = 0;
}

void UnpackWriter::Queue(Op op) {
  StartBatch();
  current_.ops.push_back(std::move(op));
  if (current_.ops.size() >= kMaxOps) HandOver();
}

void UnpackWriter::MakeDirs(std::string rel) { Queue(Op{Kind::Dir, std::move(rel)}); }

void UnpackWriter::BeginFile(std::string rel, bool holdBack) {
  Queue(Op{Kind::Begin, std::move(rel), 0, 0, holdBack});
}

void UnpackWriter::Append(const char* data, size_t size) {
  while (size > 0) {
    StartBatch();
    size_t n = std::min(size, kChunkBytes - currentUsed_);
    std::memcpy(current_.chunk.get() + currentUsed_, data, n);
    // Pieces of one file that follow each other in the chunk are one write.
    if (!current_.ops.empty() && current_.ops.back().kind == Kind::Data &&
        current_.ops.back().offset + current_.ops.back().size == currentUsed_)
      current_.ops.back().size += n;
    else
      current_.ops.push_back(Op{Kind::Data, {}, currentUsed_, n});
    currentUsed_ += n;
    data += n;
    size -= n;
    if (currentUsed_ == kChunkBytes) HandOver();
  }
}

void UnpackWriter::EndFile() { Queue(Op{Kind::End}); }

void UnpackWriter::AbortFile() { Queue(Op{Kind::Abort}); }

bool UnpackWriter::failed() { return failed_.load(std::memory_order_relaxed); }

UnpackWriter::Outcome UnpackWriter::Finish() {
  if (thread_.joinable()) {
    HandOver();
    {
      std::lock_guard lock(mu_);
      batches_.push_back(Batch{});  // no work: the stop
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
  Status st = held_->Commit();
  held_.reset();
  if (!st) return {Failure::CreateFile, st.error().text()};
  replacedAny_ = true;
  return {};
}

void UnpackWriter::Run() {
  std::optional<ReplacementFile> file;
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
    if (batch.ops.empty()) break;
    for (const Op& op : batch.ops) {
      if (failed_.load(std::memory_order_relaxed)) break;
      Apply(op, batch.chunk.get(), file);
    }
    if (batch.chunk) {
      bool wake;
      {
        std::lock_guard lock(mu_);
        spare_.push_back(std::move(batch.chunk));
        --chunksOut_;
        wake = callerWaiting_;
      }
      if (wake) changed_.notify_all();
    }
  }
  file.reset();  // an unfinished file is removed
}

void UnpackWriter::Apply(const Op& op, const char* chunk, std::optional<ReplacementFile>& file) {
  auto fail = [&](Failure kind, const Error& e) {
    file.reset();
    held_.reset();
    std::lock_guard lock(mu_);
    outcome_ = {kind, e.text()};
    failed_ = true;
  };
  switch (op.kind) {
    case Kind::Dir:
      if (Status st = tree_.MakeDirs(op.rel); !st) fail(Failure::CreateDirectory, st.error());
      break;
    case Kind::Begin: {
      auto created = tree_.CreateFile(op.rel);
      if (!created) {
        fail(Failure::CreateFile, created.error());
        break;
      }
      file.emplace(std::move(*created));
      currentHeld_ = op.holdBack;
      break;
    }
    case Kind::Data:
      if (!file) break;
      if (Status st = file->Write(chunk + op.offset, op.size); !st) fail(Failure::WriteFile, st.error());
      break;
    case Kind::End:
      if (!file) break;
      if (currentHeld_) {
        held_.reset();  // an earlier held copy is dropped
        held_.emplace(std::move(*file));
        file.reset();
        break;
      }
      if (Status st = file->Commit(); !st) {
        fail(Failure::CreateFile, st.error());
        break;
      }
      replacedAny_ = true;
      file.reset();
      break;
    case Kind::Abort:
      file.reset();
      break;
  }
}

}  // namespace pellora::agent
