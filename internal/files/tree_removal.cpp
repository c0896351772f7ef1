#include "internal/files/tree_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "internal/fd/unique_dir.h"
#include "internal/fd/unique_fd.h"
#include "internal/files/dir_names.h"
#include "internal/lexicalpath/lexical_path.h"
#include "internal/result/os_error.h"

namespace pellora::files {
namespace {

constexpr unsigned kMaxThreads = 4;
constexpr size_t kFilesPerThread = 32;  // fewer files are not worth a thread
// Directories are held open while their files go; a tree with more of them
// is removed one name at a time.
constexpr size_t kMaxOpenDirs = 256;

// One name at a time, depth first: for trees too large to hold open.
Status RemoveAt(int parent, const std::string& name, const std::string& shown) {
  if (::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return {};
  if (errno != EISDIR && errno != EPERM) return OsError("unlinkat", shown, errno);
  Result<UniqueDir> opened = DirStream(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), shown);
  if (!opened) return opened.error();
  UniqueDir dir = std::move(*opened);
  // Every name is tried; the first failure is the one reported.
  Status first;
  Status listed = ReadEntries(dir.get(), shown, [&](const dirent& d) {
    const std::string child = d.d_name;
    Status s = RemoveAt(::dirfd(dir.get()), child, shown + "/" + child);
    if (!s.ok() && first.ok()) first = s;
    return Status();
  });
  if (!listed.ok() && first.ok()) first = listed;
  dir.reset();
  if (!first.ok()) return first;
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
    return OsError("unlinkat", shown, errno);
  return {};
}

struct Name {
  size_t dir;  // index into Tree::dirs of the directory that holds it
  std::string name;
};

struct Tree {
  std::vector<UniqueFd> dirs;       // [0] holds the tree's top
  std::vector<std::string> shown;   // each directory's path, for messages
  std::vector<Name> files;          // everything that is no directory
  std::vector<Name> subdirs;        // contents before the directory itself
};

// Opens `name` in directory `parent` of `tree` and lists it; returns false
// when the tree has grown past kMaxOpenDirs.
Result<bool> Collect(Tree& tree, size_t parent, const std::string& name) {
  if (tree.dirs.size() >= kMaxOpenDirs) return false;
  const std::string shown = tree.shown[parent] + "/" + name;
  const int fd = ::openat(tree.dirs[parent].get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return OsError("open", shown, errno);
  const size_t self = tree.dirs.size();
  tree.dirs.emplace_back(fd);
  tree.shown.push_back(shown);
  Result<UniqueDir> opened = DirStream(::dup(fd), shown);
  if (!opened) return opened.error();
  UniqueDir d = std::move(*opened);
  std::vector<std::string> below;
  Status read = ReadEntries(d.get(), shown, [&](const dirent& e) -> Status {
    std::string child = e.d_name;
    unsigned char type = e.d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(fd, child.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return {};
        return OsError("lstat", shown + "/" + child, errno);
      }
      type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    if (type == DT_DIR) below.push_back(std::move(child));
    else tree.files.push_back({self, std::move(child)});
    return {};
  });
  if (!read) return read.error();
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
  const std::string clean = lexicalpath::CleanPath(path);
  if (clean == "/" || clean == ".") return OsError("unlinkat", clean, EINVAL);
  const std::string parent = lexicalpath::DirName(clean);
  const std::string top = lexicalpath::BaseName(clean);
  Tree tree;
  tree.dirs.emplace_back(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!tree.dirs[0].valid()) return errno == ENOENT ? Status() : OsError("open", parent, errno);
  tree.shown.push_back(parent);

  struct stat st {};
  if (::fstatat(tree.dirs[0].get(), top.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? Status() : OsError("lstat", clean, errno);
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(tree.dirs[0].get(), top.c_str(), 0) != 0 && errno != ENOENT) return OsError("unlinkat", clean, errno);
    return {};
  }
  Result<bool> listed = Collect(tree, 0, top);
  if (listed && !*listed) {
    // What was listed is still there: the plain walk takes the whole tree.
    const UniqueFd parentFd = std::move(tree.dirs[0]);
    tree = Tree();
    return RemoveAt(parentFd.get(), top, clean);
  }

  // Each failure is kept at its file's place, so the one reported is the
  // first in walk order whatever thread met it.
  std::vector<int> failures(tree.files.size(), 0);
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next.fetch_add(1); i < tree.files.size(); i = next.fetch_add(1)) {
      const Name& f = tree.files[i];
      if (::unlinkat(tree.dirs[f.dir].get(), f.name.c_str(), 0) != 0 && errno != ENOENT) failures[i] = errno;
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
    if (::unlinkat(tree.dirs[d.dir].get(), d.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
      return OsError("unlinkat", tree.shown[d.dir] + "/" + d.name, errno);
  }
  return {};
}

Status RemoveContents(const std::string& dir) {
  const UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return OsError("open", dir, errno);
  Result<std::vector<std::string>> names = ListNamesAt(fd.get(), dir, false);
  if (!names) return names.error();
  for (const std::string& name : *names) {
    if (Status s = RemoveAt(fd.get(), name, dir + "/" + name); !s.ok()) return s;
  }
  return {};
}

}  // namespace pellora::files
