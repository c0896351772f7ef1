#pragma once
// The file-system side of the unpacking on a thread of its own: directories
// made and files put in place in entry order while the caller inflates the
// next entries, so decompression and the kernel's write work overlap. Work
// goes over in batches of up to a megabyte of data, so a package of many
// small files costs the threads a hand-over per batch, not per file. The
// writer is kept a little work ahead: a small file goes to it whole while
// its work in hand runs low, and otherwise the caller writes it itself into
// a file with no name yet, which the writer only names. So the cost of the
// small files splits between the two threads by how fast each one goes,
// whatever else (inflating) either of them does. The first failure stops
// the writing; work queued after it is dropped, and nothing after it gets a
// name.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "internal/result/result.h"
#include "launcher/agent/confined_tree.h"

namespace pellora::agent {

class UnpackWriter {
 public:
  enum class Failure { None, CreateDirectory, CreateFile, WriteFile };
  struct Outcome {
    Failure failure = Failure::None;
    Error error = {};  // its code tells a full disk from other failures
  };

  // The most files the caller writes that wait to be placed, each holding
  // a descriptor.
  static constexpr size_t kMostStaged = 128;

  explicit UnpackWriter(ConfinedTree& tree);
  UnpackWriter(const UnpackWriter&) = delete;
  UnpackWriter& operator=(const UnpackWriter&) = delete;
  ~UnpackWriter();

  void MakeDirs(std::string rel);
  // With `holdBack`, the finished file waits beside its target until
  // CommitHeld, so it lands only after everything else (a later held file
  // replaces an earlier one).
  // `sizeHint` is what the entry claims to hold; a small one is written on
  // the caller's thread while the writer has work enough. `mode`, when not
  // 0, is the file's permission bits from its creation on (else it takes
  // those of the file it replaces).
  void BeginFile(std::string rel, bool holdBack = false, uint64_t sizeHint = UINT64_MAX, mode_t mode = 0);
  // Data of the current file; copied, so the caller's block may be reused.
  void Append(const char* data, size_t size);
  // Room for the current file's next data in the batch itself, so it can be
  // put there without a copy (then Appended); empty for a file the caller
  // writes itself, whose data goes through Append.
  std::span<char> Room();
  // `size` bytes were put at the start of Room().
  void Appended(size_t size);
  // The current file is complete: put it in place.
  void EndFile();
  // The current file is dropped; its target keeps what it had.
  void AbortFile();
  // True once a failure is known (it may be known late).
  bool failed();
  // Waits until everything queued is done; the first failure, if any.
  Outcome Finish();
  // After a successful Finish: puts the held-back file in place. Its
  // failure counts as one of creating the file.
  Outcome CommitHeld();

 private:
  using Chunk = std::unique_ptr<char[]>;
  enum class Kind { Dir, Begin, Data, End, Abort, Place, Fail };
  struct Op {
    Kind kind;
    std::string rel = {};  // Dir, Begin, Place; Fail: the failure's text
    size_t offset = 0;    // Data: where in the batch's chunk
    size_t size = 0;
    bool holdBack = false;  // Begin
    mode_t mode = 0;        // Begin
    Failure failure = Failure::None;  // Fail
    ErrorCode code = ErrorCode::Unspecified;  // Fail
    std::optional<StagedFile> staged = std::nullopt;  // Place: written by the caller
  };
  // Work in entry order with the data it names; an empty batch stops the writer.
  struct Batch {
    Chunk chunk = {};  // only when some op has data
    std::vector<Op> ops = {};
    size_t staged = 0;  // Place ops
    size_t work = 0;    // the ops' Work, together
    bool stop = false;
  };
  struct Written {  // a file the writer has finished
    StagedFile file;
    std::string rel;
  };

  // About how long the writer takes for `op`, in steps of a few
  // microseconds (one small file's write).
  static size_t Work(const Op& op);
  void Queue(Op op);
  // The batch being filled holds enough to go over, and the writer is
  // about to run out of work.
  bool WriterRunsLow() const;
  void QueueFailure(Failure failure, const Error& e);
  void HandOver();
  void StartChunk();
  void NoteData(size_t size);  // the next `size` bytes of the chunk are the file's
  Chunk TakeChunk();
  void WaitForStagedRoom();
  void Run();
  void Apply(Op& op, const char* chunk);

  ConfinedTree& tree_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Batch> batches_;
  std::vector<Chunk> spare_;  // chunks back from the writer
  size_t chunksOut_ = 0;      // chunks handed out and not yet back
  Outcome outcome_;           // written by the writer thread under mu_
  std::atomic<bool> failed_ = false;
  bool callerWaiting_ = false;  // the caller waits for a chunk or staged room
  bool writerWaiting_ = false;  // the writer waits for a batch
  // Caller-written files handed over, not yet placed: changed under mu_,
  // read without it by the caller, for whom it can only have gone down.
  std::atomic<size_t> stagedOut_ = 0;
  // The Work of the ops handed over and not yet done: the writer takes it
  // down as it goes, the caller reads it as a hint of how long the writer
  // stays busy.
  std::atomic<size_t> inHand_ = 0;

  // The writer thread's own until it is joined.
  std::optional<Written> writing_;  // the file being written
  bool currentHeld_ = false;          // the file being written is held back
  std::optional<Written> held_;

  // The caller's own.
  Batch current_;             // the batch being filled
  size_t currentUsed_ = 0;    // bytes of its chunk in use
  std::optional<StagedFile> direct_;  // the small file the caller is writing
  std::string directRel_;
  bool directActive_ = false;  // the current file is the caller's to write
  std::thread thread_;
};

}  // namespace pellora::agent
