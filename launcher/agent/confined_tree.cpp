#include "launcher/agent/confined_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pellora::agent {
namespace {

// Kept directory descriptors; past this the cache starts again, so a
// package of many thousand directories cannot exhaust descriptors.
constexpr size_t kMaxCachedDirs = 512;

Error SysError(const char* verb, const std::string& path, int err) {
  return Error(std::string(verb) + " " + path + ": " + std::strerror(err));
}

std::pair<std::string, std::string> SplitParent(const std::string& rel) {
  size_t slash = rel.rfind('/');
  if (slash == std::string::npos) return {"", rel};
  return {rel.substr(0, slash), rel.substr(slash + 1)};
}

}  // namespace

ReplacementFile::~ReplacementFile() {
  if (committed_ || !dir_ || !dir_->valid()) return;
  file_.reset();
  ::unlinkat(dir_->get(), tempName_.c_str(), 0);
}

Status ReplacementFile::Write(const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(file_.get(), data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("write", path_, errno);
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return Status::Ok();
}

Status ReplacementFile::Commit() {
  // A failed close can be the first news of data that never reached the disk.
  if (file_.valid() && ::close(file_.release()) != 0) return SysError("close", path_, errno);
  if (::renameat(dir_->get(), tempName_.c_str(), dir_->get(), leaf_.c_str()) != 0)
    return SysError("rename", path_, errno);
  committed_ = true;
  return Status::Ok();
}

Result<ConfinedTree> ConfinedTree::Open(const std::string& root) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return SysError("open", root, errno);
  return ConfinedTree(root, UniqueFd(fd));
}

ConfinedTree::ConfinedTree(std::string root, UniqueFd fd)
    : root_(std::move(root)),
      rootFd_(std::make_shared<const UniqueFd>(std::move(fd))),
      tempPrefix_(".pellora-unpack-" + std::to_string(::getpid()) + "-") {}

std::string ConfinedTree::FullPath(const std::string& rel) const {
  if (rel.empty()) return root_;
  return root_ == "/" ? "/" + rel : root_ + "/" + rel;
}

void ConfinedTree::TrimCache() {
  if (dirs_.size() > kMaxCachedDirs) dirs_.clear();
}

Result<ConfinedTree::SharedFd> ConfinedTree::Dir(const std::string& rel, bool create, const char* verb) {
  if (rel.empty()) return rootFd_;
  if (auto it = dirs_.find(rel); it != dirs_.end()) return it->second;

  // From the parent when it is open already (entries of one directory come
  // together), else from the root; one component at a time, in a loop, so a
  // name of any depth costs no stack and holds two descriptors at most.
  int at = rootFd_->get();
  size_t pos = 0;
  if (auto [parentRel, leaf] = SplitParent(rel); !parentRel.empty()) {
    if (auto it = dirs_.find(parentRel); it != dirs_.end()) {
      at = it->second->get();
      pos = parentRel.size() + 1;
    }
  }
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  UniqueFd current;
  for (;;) {
    size_t slash = rel.find('/', pos);
    size_t end = slash == std::string::npos ? rel.size() : slash;
    const std::string leaf = rel.substr(pos, end - pos);
    int fd = ::openat(at, leaf.c_str(), flags);
    if (fd < 0 && errno == ENOENT && create) {
      if (::mkdirat(at, leaf.c_str(), 0755) != 0 && errno != EEXIST) {
        int err = errno;
        return SysError(verb, FullPath(rel.substr(0, end)), err);
      }
      fd = ::openat(at, leaf.c_str(), flags);
    }
    if (fd < 0) {
      int err = errno;
      struct stat st {};
      if ((err == ELOOP || err == ENOTDIR) && ::fstatat(at, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode))
        return Error(std::string(verb) + " " + FullPath(rel.substr(0, end)) + ": is a symbolic link, not a directory");
      return SysError(verb, FullPath(rel.substr(0, end)), err);
    }
    current = UniqueFd(fd);  // the one before is closed here
    at = fd;
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
  auto kept = std::make_shared<const UniqueFd>(std::move(current));
  dirs_.emplace(rel, kept);
  return kept;
}

Status ConfinedTree::MakeDirs(const std::string& rel) {
  TrimCache();
  auto fd = Dir(rel, /*create=*/true, "mkdir");
  if (!fd) return fd.error();
  return Status::Ok();
}

Result<ReplacementFile> ConfinedTree::CreateFile(const std::string& rel) {
  TrimCache();
  const std::string path = FullPath(rel);
  auto [parentRel, leaf] = SplitParent(rel);
  auto dir = Dir(parentRel, /*create=*/false, "open");
  if (!dir) return dir.error();

  // What is there now: a directory cannot be replaced by a file, and an
  // existing file's permission bits carry over as a truncation would keep them.
  struct stat st {};
  mode_t keepMode = 0;
  const int dirFd = (*dir)->get();
  if (::fstatat(dirFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) return SysError("open", path, EISDIR);
    if (S_ISREG(st.st_mode)) keepMode = st.st_mode & 0777;
  }

  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = tempPrefix_ + std::to_string(tempCounter_++);
    int fd = ::openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return SysError("open", path, errno);
    }
    if (keepMode != 0) (void)::fchmod(fd, keepMode);
    return ReplacementFile(std::move(*dir), UniqueFd(fd), std::move(temp), leaf, path);
  }
  return SysError("open", path, EEXIST);
}

Status ConfinedTree::RemoveFile(const std::string& rel) {
  auto [parentRel, leaf] = SplitParent(rel);
  auto dir = Dir(parentRel, /*create=*/false, "remove");
  if (!dir) return dir.error();
  struct stat st {};
  if (::fstatat((*dir)->get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Status::Ok();
    return SysError("remove", FullPath(rel), errno);
  }
  if (!S_ISREG(st.st_mode)) return Status::Ok();
  if (::unlinkat((*dir)->get(), leaf.c_str(), 0) != 0 && errno != ENOENT) return SysError("remove", FullPath(rel), errno);
  return Status::Ok();
}

}  // namespace pellora::agent
