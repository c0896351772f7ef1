#include "launcher/agent/package_place.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>

#include "internal/fd/unique_fd.h"
#include "internal/result/os_error.h"
#include "launcher/agent/confined_tree.h"
#include "launcher/agent/console.h"
#include "launcher/agent/entry_target.h"
#include "launcher/agent/exec_area.h"
#include "launcher/agent/package_unpack.h"

namespace pellora::agent {
namespace {

// Moves one entry by what the unpacking made of it; the failure worded as
// its console line.
Status PlaceEntry(ConfinedTree& tree, int stagingFd, const std::string& stagingName, const std::string& rel,
                       bool& replaced) {
  struct stat st {};
  // An entry a later one of another kind replaced is not there as itself.
  if (::fstatat(stagingFd, rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Status::Ok();
  if (S_ISDIR(st.st_mode)) {
    if (Status made = tree.MakeDirs(rel); !made) return Error::Wrap("Error creating directory", made.error());
    return Status::Ok();
  }
  if (!S_ISREG(st.st_mode)) return Status::Ok();
  // A program was made executable in the staging folder and keeps its bits.
  auto file = tree.Adopt(stagingName + "/" + rel, rel, ExecDirOf(rel).empty() ? 0 : kExecMode);
  if (!file) return Error::Wrap("Error creating file", file.error());
  if (Status placed = tree.Place(*file, rel); !placed) return Error::Wrap("Error creating file", placed.error());
  replaced = true;
  return Status::Ok();
}

// The first component of `rel`: the folder of the agent directory it is in,
// or itself.
std::string TopOf(const std::string& rel) { return rel.substr(0, rel.find('/')); }

// The folders of the agent directory's top level that a package brought and
// it lacked, moved in whole.
class MovedDirs {
 public:
  void Add(const std::string& top) { tops_.insert(top); }
  // The entry whose first component is `top` is in place already.
  bool HoldsTop(const std::string& top) const { return tops_.count(top) != 0; }
  // `rel` is one of them, or lies below one.
  bool Holds(const std::string& rel) const { return HoldsTop(TopOf(rel)); }
  // Every folder moved in, and every one below them, is new: the moved ones,
  // the folders of the package below them and the parents of its files.
  void NoteMade(PackageEntries& unpacked) const {
    std::set<std::string> made(tops_);
    for (const auto& [rel, kind] : unpacked) {
      if (!Holds(rel)) continue;
      if (kind == PackageEntries::Kind::Directory) made.insert(rel);
      // Up to the first parent already known: each is named once, however
      // deep the tree.
      for (size_t slash = rel.rfind('/'); slash != std::string::npos && slash > 0; slash = rel.rfind('/', slash - 1)) {
        std::string parent = rel.substr(0, slash);
        if (made.count(parent)) break;
        made.insert(std::move(parent));
      }
    }
    for (const std::string& dir : made) unpacked.AddMadeDirectory(dir);
  }

 private:
  std::set<std::string> tops_;
};

// Ends the placing of a package's entries into `tree`, the agent directory
// `root`: with a `failure` (worded as its console line) what was done is
// taken back as PutInPlace says and the failure returned, a full disk in
// the undoing counting as one; else it is kept and the finished
// extraction's line printed.
Status SettleTree(ConfinedTree& tree, const Status& failure, bool replacedAny, const std::string& root,
                  std::ostream& out) {
  if (!failure) {
    // A refused or broken package leaves nothing of itself: the old agent's
    // files are put back as they were, its version file with them. Where
    // that cannot be done whole, no version can claim the mix: the next
    // check asks for a full package again.
    Status undone = tree.Undo();
    if (!undone && replacedAny) (void)tree.RemoveFile(kVersionEntry);
    Print(out, failure.error().text() + "\n");
    if (undone) return failure;
    Print(out, "Error restoring the agent's files: " + undone.error().text() + "\n");
    // A full disk that stopped either the unpacking or its undoing is what
    // the customer can mend.
    const bool full = failure.error().code() == ErrorCode::NoSpace || undone.error().code() == ErrorCode::NoSpace;
    return Error(failure.error().text(), full ? ErrorCode::NoSpace : ErrorCode::Unspecified);
  }
  tree.Keep();
  Print(out, "Extraction complete to: " + root + " " + JoinPath(root, "Drevik/bin") + "\n");
  return Status::Ok();
}

}  // namespace

Status PutInPlace(const std::string& targetDir, const std::string& stagingName, PackageEntries& unpacked,
                  std::ostream& out) {
  const std::string root = CleanPath(targetDir);
  auto tree = ConfinedTree::Open(root);
  if (!tree) {
    const Error failure = Error::Wrap("Error creating directory", tree.error());
    Print(out, failure.text() + "\n");
    return failure;
  }
  UniqueFd staging(::open(JoinPath(root, stagingName).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!staging.valid()) {
    const Error failure = Error::Wrap("Error creating file", OsError("open", JoinPath(root, stagingName), errno));
    Print(out, failure.text() + "\n");
    return failure;
  }
  bool replacedAny = false;
  Status failure;
  MovedDirs moved;
  std::set<std::string> looked;  // top-level folders tried for a whole move
  for (const auto& [rel, kind] : unpacked) {
    if (rel == kVersionEntry) continue;  // the record of a whole unpacking comes last
    const std::string top = TopOf(rel);
    if (moved.HoldsTop(top)) continue;
    // A top-level folder the agent directory lacks goes in whole, in one
    // rename: a first install costs no rename per file.
    if ((top != rel || kind == PackageEntries::Kind::Directory) && looked.insert(top).second) {
      bool went = false;
      if (failure = tree->MoveDirIn(stagingName + "/" + top, top, went); !failure) {
        failure = Error::Wrap("Error creating directory", failure.error());
        break;
      }
      if (went) {
        moved.Add(top);
        replacedAny = true;
        continue;
      }
    }
    if (failure = PlaceEntry(*tree, staging.get(), stagingName, rel, replacedAny); !failure) break;
  }
  if (failure && unpacked.Holds(kVersionEntry))
    failure = PlaceEntry(*tree, staging.get(), stagingName, kVersionEntry, replacedAny);
  // The folders made here are the new ones; taken before the tree settles,
  // which forgets them.
  for (const std::string& made : tree->madeDirs()) unpacked.AddMadeDirectory(made);
  if (failure) moved.NoteMade(unpacked);
  return SettleTree(*tree, failure, replacedAny, root, out);
}

}  // namespace pellora::agent
