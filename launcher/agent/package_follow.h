#pragma once
// Reading the package while the fetch tool writes it: the file is followed
// as it grows, into memory that never moves, so the unpacking inflates the
// bytes as they arrive instead of after the whole download. The tool keeps
// writing its file as ever, so its own error reporting, the size cap and
// the progress, all judged from that file, stay as they are.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

#include "internal/archive/growing_input.h"
#include "internal/fd/unique_fd.h"
#include "internal/result/result.h"
#include "launcher/agent/package_buffer.h"

namespace pellora::agent {

class PackageFollower {
 public:
  // Starts following the file at `path`, which the tool is about to write
  // (it must exist). Room is kept for `maxBytes`: a file that grows past
  // that fails the input. The error is the console line's cause.
  static Result<std::unique_ptr<PackageFollower>> Start(const std::string& path, size_t maxBytes);
  PackageFollower(const PackageFollower&) = delete;
  PackageFollower& operator=(const PackageFollower&) = delete;
  // Abandons the reading when it has not ended.
  ~PackageFollower();

  // The bytes as they arrive, for the unpacking.
  archive::GrowingInput& input() { return *input_; }

  // The tool has written its file whole: reads it to its end while drawing
  // the progress bar on `out` as reading a finished download did. The
  // failure, after printing its line, when the file cannot be read; the
  // input has failed then.
  Status Complete(std::ostream& out);
  // The download failed or was stopped: the reading ends, and the input
  // fails with `why`.
  void Abandon(const Error& why);

  // After Complete: every byte read, which are the bytes the unpacking got.
  std::string_view bytes() const { return {buffer_.data(), buffer_.size()}; }

 private:
  PackageFollower(std::string path, UniqueFd file, UniqueFd watch, UniqueFd wake, PackageBuffer buffer);
  void Run();
  // Reads what the file holds now; false once reading has failed.
  bool ReadAvailable();
  void End(std::optional<Error> failure);
  void Wake();

  const std::string path_;
  UniqueFd file_;
  UniqueFd watch_;  // inotify on the file; invalid where there is none
  UniqueFd wake_;   // eventfd: the download ended
  PackageBuffer buffer_;
  std::unique_ptr<archive::GrowingInput> input_;
  size_t handedOn_ = 0;  // bytes told to the input; the reading thread's

  std::mutex mu_;
  std::condition_variable progressed_;
  size_t read_ = 0;            // bytes in the buffer, as told to the main thread
  bool downloadEnded_ = false;  // whole (Complete) or not (Abandon)
  bool abandoned_ = false;
  bool done_ = false;           // the reading thread has ended
  std::optional<Error> failure_;
  std::thread thread_;  // last: started once everything else is in place
};

}  // namespace pellora::agent
