#include "Upgrader/tree_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>
#include <vector>

#include "Upgrader/file_ops.h"
#include "Upgrader/os_error.h"
#include "Upgrader/path_text.h"
#include "internal/fd/unique_fd.h"

namespace pellora::upgrader {
namespace {

constexpr unsigned kMaxThreads = 4;
constexpr size_t kFilesPerThread = 32;  // fewer files are not worth a thread
// Directories are held open while their files go; a tree with more of them
// is removed the plain way.
constexpr size_t kMaxOpenDirs = 256;

struct Name {
  size_t dir;  // index into Tree::dirs of the directory that holds it
  std::string name;
};

// Everything is named relative to an open directory, never through a path,
// so a link planted on the way cannot send a removal elsewhere.
struct Tree {
  std::vector<UniqueFd> dirs;       // [0] holds the tree's top
  std::vector<std::string> shown;   // each directory's path, for messages
  std::vector<Name> files;          // everything that is no directory
  std::vector<Name> subdirs;        // contents before the directory itself
};

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

// Opens `name` in directory `parent` of `tree` and lists it; returns false
// when the tree has grown past kMaxOpenDirs.
Result<bool> Collect(Tree& tree, size_t parent, const std::string& name) {
  if (tree.dirs.size() >= kMaxOpenDirs) return false;
  const std::string shown = tree.shown[parent] + "/" + name;
  const int fd = openat(tree.dirs[parent].get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return OsError("open", shown, errno);
  const size_t self = tree.dirs.size();
  tree.dirs.emplace_back(fd);
  tree.shown.push_back(shown);
  const int listFd = dup(fd);
  std::unique_ptr<DIR, DirCloser> d(listFd >= 0 ? fdopendir(listFd) : nullptr);
  if (!d) {
    const int e = errno;
    if (listFd >= 0) close(listFd);
    return OsError("open", shown, e);
  }
  std::vector<std::string> below;
  for (;;) {
    errno = 0;
    dirent* e = readdir(d.get());
    if (e == nullptr) {
      if (errno != 0) return OsError("readdirent", shown, errno);
      break;
    }
    std::string child = e->d_name;
    if (child == "." || child == "..") continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (fstatat(fd, child.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        return OsError("lstat", shown + "/" + child, errno);
      }
      type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    if (type == DT_DIR) below.push_back(std::move(child));
    else tree.files.push_back({self, std::move(child)});
  }
  d.reset();
  for (const std::string& sub : below) {
    Result<bool> listed = Collect(tree, self, sub);
    if (!listed || !*listed) return listed;
  }
  tree.subdirs.push_back({parent, name});
  return true;
}

}  // namespace

Status RemoveTree(const std::string& path) {
  const std::string clean = CleanPath(path);
  if (clean == "/" || clean == ".") return OsError("unlinkat", clean, EINVAL);
  Tree tree;
  tree.dirs.emplace_back(open(DirName(clean).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!tree.dirs[0].valid()) return errno == ENOENT ? Status() : OsError("open", DirName(clean), errno);
  tree.shown.push_back(DirName(clean));
  const std::string top = BaseName(clean);

  struct stat st {};
  if (fstatat(tree.dirs[0].get(), top.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? Status() : OsError("lstat", clean, errno);
  if (!S_ISDIR(st.st_mode)) {
    if (unlinkat(tree.dirs[0].get(), top.c_str(), 0) != 0 && errno != ENOENT) return OsError("unlinkat", clean, errno);
    return {};
  }
  Result<bool> listed = Collect(tree, 0, top);
  if (listed && !*listed) return RemoveAll(clean);

  // Each failure is kept at its file's place, so the one reported is the
  // first in walk order whatever thread met it.
  std::vector<int> failures(tree.files.size(), 0);
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next.fetch_add(1); i < tree.files.size(); i = next.fetch_add(1)) {
      const Name& f = tree.files[i];
      if (unlinkat(tree.dirs[f.dir].get(), f.name.c_str(), 0) != 0 && errno != ENOENT) failures[i] = errno;
    }
  };
  const auto threads = static_cast<unsigned>(std::min<size_t>(kMaxThreads, tree.files.size() / kFilesPerThread));
  std::vector<std::thread> helpers;
  for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(work);
  work();
  for (auto& h : helpers) h.join();
  if (!listed) return listed.error();
  for (size_t i = 0; i < failures.size(); ++i) {
    const Name& f = tree.files[i];
    if (failures[i] != 0) return OsError("unlinkat", tree.shown[f.dir] + "/" + f.name, failures[i]);
  }
  for (const Name& d : tree.subdirs) {
    if (unlinkat(tree.dirs[d.dir].get(), d.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
      return OsError("unlinkat", tree.shown[d.dir] + "/" + d.name, errno);
  }
  return {};
}

}  // namespace pellora::upgrader
