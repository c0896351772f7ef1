/*
 * Keeps a target's files in a directory on shared memory where that is writable, and lists, fills
 * and empties such trees. EmptyDir first has OpenUp restore the owner's rights from the top down,
 * then removes each child from the bottom up. A failed write or removal aborts the process, so a
 * target does not carry on with a half-written file or a half-emptied tree.
 */
#include "fuzz/support/scratch_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace pellora::fuzz {
namespace {

std::filesystem::path Base() {
  struct stat st{};
  if (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return test_files::TempBase();
}

// The names in `dir` but "." and "..", read before anything in it changes.
std::vector<std::string> ChildNames(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  ::closedir(d);
  return names;
}

void ListInto(const std::string& root, const std::string& rel, std::vector<std::string>& out) {
  for (const std::string& n : ChildNames(rel.empty() ? root : root + "/" + rel)) {
    std::string child = rel.empty() ? n : rel + "/" + n;
    out.push_back(child);
    struct stat st{};
    if (::lstat((root + "/" + child).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ListInto(root, child, out);
  }
}

int RemoveOne(const char* path, const struct stat*, int, struct FTW*) {
  if (::remove(path) != 0 && errno != ENOENT) {
    std::fprintf(stderr, "cannot remove %s: %s\n", path, std::strerror(errno));
    std::abort();
  }
  return 0;
}

void OpenUp(const std::string& dir) {
  // An input can create a directory without rights for its owner; removing
  // what lies in it needs them back.
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  // Done before opendir, which needs read rights, and parent first, since a child cannot be
  // reached without search rights above it. A mode of 0500 becomes 0700; group, other and special
  // bits stay as they were.
  if ((st.st_mode & 0700) != 0700) ::chmod(dir.c_str(), (st.st_mode & 07777) | 0700);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> subdirs;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    // Some file systems report no entry type. Those names are taken along too, and the lstat at
    // the start of the recursive call drops what is not a directory.
    if (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN) subdirs.push_back(dir + "/" + e->d_name);
  }
  ::closedir(d);
  for (const std::string& sub : subdirs) OpenUp(sub);
}

}  // namespace

// The function try block also catches what the base class constructor throws; Violation does not
// return, so the exception is not rethrown.
ScratchDir::ScratchDir(std::string_view tag) try : TempDir("pellora-fuzz-" + std::string(tag), Base()) {
} catch (const std::runtime_error& e) {
  Violation(e.what());
}

std::vector<std::string> ListTree(const std::string& root) {
  std::vector<std::string> out;
  ListInto(root, "", out);
  return out;
}

void EmptyDir(const std::string& dir) {
  OpenUp(dir);
  for (const std::string& n : ChildNames(dir)) {
    std::string p = dir + "/" + n;
    // Contents are visited before their directory because remove takes only empty ones, and a link
    // is removed itself, not followed.
    if (::nftw(p.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS) != 0 && errno != ENOENT) {
      Violation("cannot empty " + dir + ": " + std::strerror(errno));
    }
  }
}

void WriteFileOrDie(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) Violation("cannot write " + path + ": " + std::strerror(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part of the bytes, so the next one resumes at done.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Violation("cannot write " + path + ": " + std::strerror(errno));
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

void Violation(const std::string& what) {
  std::fprintf(stderr, "\nFUZZ PROPERTY VIOLATED: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace pellora::fuzz
