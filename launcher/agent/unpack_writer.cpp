#include "launcher/agent/unpack_writer.h"

#include <algorithm>
#include <cstring>

namespace pellora::agent {
namespace {

// Data goes to the writer in pieces of this size, at most this many at once:
// bounded memory, and few large writes.
constexpr size_t kChunkBytes = 1 << 20;
constexpr size_t kMaxChunks = 8;

}  // namespace

UnpackWriter::UnpackWriter(ConfinedTree& tree) : tree_(tree), thread_([this] { Run(); }) {}

UnpackWriter::~UnpackWriter() { (void)Finish(); }

void UnpackWriter::Push(Task task) {
  bool wake;
  {
    std::lock_guard lock(mu_);
    wake = tasks_.empty();  // the writer only ever waits for an empty queue
    tasks_.push_back(std::move(task));
  }
  if (wake) changed_.notify_all();
}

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

void UnpackWriter::FlushChunk() {
  if (!current_ || currentUsed_ == 0) return;
  Task t{Kind::Data, {}, std::move(current_), currentUsed_};
  currentUsed_ = 0;
  Push(std::move(t));
}

void UnpackWriter::MakeDirs(std::string rel) { Push(Task{Kind::Dir, std::move(rel), nullptr, 0}); }

void UnpackWriter::BeginFile(std::string rel, bool holdBack) {
  Push(Task{Kind::Begin, std::move(rel), nullptr, 0, holdBack});
}

void UnpackWriter::Append(const char* data, size_t size) {
  while (size > 0) {
    if (!current_) current_ = TakeChunk();
    size_t n = std::min(size, kChunkBytes - currentUsed_);
    std::memcpy(current_.get() + currentUsed_, data, n);
    currentUsed_ += n;
    data += n;
    size -= n;
    if (currentUsed_ == kChunkBytes) FlushChunk();
  }
}

void UnpackWriter::EndFile() {
  FlushChunk();
  Push(Task{Kind::End, {}, nullptr, 0});
}

void UnpackWriter::AbortFile() {
  currentUsed_ = 0;  // what was not handed over yet never reaches the file
  Push(Task{Kind::Abort, {}, nullptr, 0});
}

bool UnpackWriter::failed() {
  std::lock_guard lock(mu_);
  return failed_;
}

UnpackWriter::Outcome UnpackWriter::Finish() {
  if (thread_.joinable()) {
    Push(Task{Kind::Stop, {}, nullptr, 0});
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
    Task task;
    bool skip;
    {
      std::unique_lock lock(mu_);
      changed_.wait(lock, [&] { return !tasks_.empty(); });
      task = std::move(tasks_.front());
      tasks_.pop_front();
      skip = failed_;
    }
    if (task.kind == Kind::Stop) break;
    if (!skip) Apply(task, file);
    if (task.chunk) {
      bool wake;
      {
        std::lock_guard lock(mu_);
        spare_.push_back(std::move(task.chunk));
        --chunksOut_;
        wake = callerWaiting_;
      }
      if (wake) changed_.notify_all();
    }
  }
  file.reset();  // an unfinished file is removed
}

void UnpackWriter::Apply(Task& task, std::optional<ReplacementFile>& file) {
  auto fail = [&](Failure kind, const Error& e) {
    file.reset();
    held_.reset();
    std::lock_guard lock(mu_);
    outcome_ = {kind, e.text()};
    failed_ = true;
  };
  switch (task.kind) {
    case Kind::Dir:
      if (Status st = tree_.MakeDirs(task.rel); !st) fail(Failure::CreateDirectory, st.error());
      break;
    case Kind::Begin: {
      auto created = tree_.CreateFile(task.rel);
      if (!created) {
        fail(Failure::CreateFile, created.error());
        break;
      }
      file.emplace(std::move(*created));
      currentHeld_ = task.holdBack;
      break;
    }
    case Kind::Data:
      if (!file) break;
      if (Status st = file->Write(task.chunk.get(), task.size); !st) fail(Failure::WriteFile, st.error());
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
    case Kind::Stop:
      break;
  }
}

}  // namespace pellora::agent
