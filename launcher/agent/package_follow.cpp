#include "launcher/agent/package_follow.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "internal/result/os_error.h"
#include "launcher/agent/console.h"
#include "launcher/agent/progress_bar.h"

namespace pellora::agent {
namespace {

// Reads go in large pieces: the bytes are in the page cache already.
constexpr size_t kReadPiece = 1 << 20;
// Without inotify the file is looked at this often while it grows.
constexpr int kLookEveryMs = 5;
// Bytes are let gather this long after the file grew, and handed on in
// steps of at least this many: a tool writes in pieces of a few KiB, and a
// wake-up of this thread and of the inflating one for each piece would cost
// more than the overlap saves where there are only two CPUs.
constexpr int kGatherMs = 2;
constexpr size_t kHandOnBytes = 256 * 1024;

}  // namespace

Result<std::unique_ptr<PackageFollower>> PackageFollower::Start(const std::string& path, size_t maxBytes) {
  // Not blocking on the open: a FIFO put there would hold it for ever.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) return OsError("open", path, errno);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return OsError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return Error("open " + path + ": not a regular file");
  if (::fcntl(file.get(), F_SETFL, 0) != 0) return OsError("fcntl", path, errno);
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.valid()) {
    const int err = errno;
    return Error(std::string("eventfd: ") + std::strerror(err), CodeOfErrno(err));
  }
  // Without it the file is looked at in short steps instead: slower to
  // notice, the same bytes.
  UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (watch.valid() && ::inotify_add_watch(watch.get(), path.c_str(), IN_MODIFY | IN_CLOSE_WRITE) < 0) watch.reset();
  // One byte more than the cap, so a file past it is seen as such. The
  // memory is only address space until the bytes arrive.
  auto buffer = PackageBuffer::Reserve(maxBytes + 1);
  if (!buffer) return buffer.error();
  return std::unique_ptr<PackageFollower>(
      new PackageFollower(path, std::move(file), std::move(watch), std::move(wake), std::move(*buffer)));
}

PackageFollower::PackageFollower(std::string path, UniqueFd file, UniqueFd watch, UniqueFd wake, PackageBuffer buffer)
    : path_(std::move(path)),
      file_(std::move(file)),
      watch_(std::move(watch)),
      wake_(std::move(wake)),
      buffer_(std::move(buffer)),
      input_(std::make_unique<archive::GrowingInput>(buffer_.data())),
      thread_([this] { Run(); }) {}

PackageFollower::~PackageFollower() { Abandon(Error("the download was abandoned")); }

void PackageFollower::Wake() {
  const uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
}

void PackageFollower::Abandon(const Error& why) {
  {
    std::lock_guard lock(mu_);
    downloadEnded_ = true;
    abandoned_ = true;
  }
  input_->Fail(why);  // nothing when the reading has ended already
  Wake();
  if (thread_.joinable()) thread_.join();
}

Status PackageFollower::Complete(std::ostream& out) {
  {
    std::lock_guard lock(mu_);
    downloadEnded_ = true;
  }
  Wake();
  struct stat st {};
  if (::fstat(file_.get(), &st) != 0) {
    const Error failure = OsError("stat", path_, errno);
    Abandon(failure);
    Print(out, "Error stating downloaded file: " + failure.text() + "\n");
    return failure;
  }
  ProgressBar progress(out, st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0);
  std::unique_lock lock(mu_);
  for (size_t shown = SIZE_MAX;;) {
    if (read_ != shown) {
      shown = read_;
      progress.Update(shown);
    }
    if (done_) break;
    progressed_.wait(lock);
  }
  if (failure_) {
    Print(out, "\nError reading file: " + failure_->text() + "\n");
    return *failure_;
  }
  Print(out, "\nProcessing complete.\n");
  return Status::Ok();
}

bool PackageFollower::ReadAvailable() {
  for (;;) {
    if (buffer_.room() == 0) {
      // Past the cap: the download is stopped by the size rule too.
      End(Error("read " + path_ + ": larger than " + std::to_string(buffer_.capacity() - 1) + " bytes"));
      return false;
    }
    const ssize_t n = ::read(file_.get(), buffer_.tail(), std::min(kReadPiece, buffer_.room()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      End(OsError("read", path_, errno));
      return false;
    }
    if (n == 0) {
      // A tool that starts its file again (a run for a redirect does) has
      // written nothing before: a file cut below what was read is no download.
      struct stat st {};
      if (::fstat(file_.get(), &st) == 0 && static_cast<uint64_t>(st.st_size) < buffer_.size()) {
        End(Error("read " + path_ + ": the file was cut while it was read"));
        return false;
      }
      return true;
    }
    buffer_.Advance(static_cast<size_t>(n));
    if (buffer_.size() - handedOn_ >= kHandOnBytes) {
      handedOn_ = buffer_.size();
      input_->Grow(handedOn_);
    }
    {
      std::lock_guard lock(mu_);
      read_ = buffer_.size();
    }
    progressed_.notify_all();
  }
}

void PackageFollower::End(std::optional<Error> failure) {
  if (failure) {
    input_->Fail(*failure);
  } else {
    input_->Grow(buffer_.size());
    input_->Finish();
  }
  {
    std::lock_guard lock(mu_);
    failure_ = std::move(failure);
    done_ = true;
  }
  progressed_.notify_all();
}

void PackageFollower::Run() {
  for (;;) {
    bool ended = false;
    {
      std::lock_guard lock(mu_);
      ended = downloadEnded_;
      if (abandoned_) break;
    }
    // Read after the end was seen: the tool has exited, so what the file
    // holds then is all of it.
    if (!ReadAvailable()) return;
    if (ended) return End(std::nullopt);
    struct pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {watch_.get(), POLLIN, 0}};
    const int count = watch_.valid() ? 2 : 1;
    if (::poll(fds, count, watch_.valid() ? -1 : kLookEveryMs) > 0 && count == 2 && (fds[1].revents & POLLIN)) {
      char events[4096];
      while (::read(watch_.get(), events, sizeof events) > 0) {
      }
      // The download's end still wakes this at once.
      ::poll(fds, 1, kGatherMs);
    }
  }
  std::lock_guard lock(mu_);
  done_ = true;
}

}  // namespace pellora::agent
