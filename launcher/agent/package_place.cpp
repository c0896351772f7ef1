#include "launcher/agent/package_place.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace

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
  for (const auto& [rel, kind] : unpacked) {
    if (rel == kVersionEntry) continue;  // the record of a whole unpacking comes last
    if (failure = PlaceEntry(*tree, staging.get(), stagingName, rel, replacedAny); !failure) break;
  }
  if (failure && unpacked.Holds(kVersionEntry))
    failure = PlaceEntry(*tree, staging.get(), stagingName, kVersionEntry, replacedAny);
  // The folders made here are the new ones; taken before the tree settles,
  // which forgets them.
  for (const std::string& made : tree->madeDirs()) unpacked.AddMadeDirectory(made);
  return SettleTree(*tree, failure, replacedAny, root, out);
}

}  // namespace pellora::agent
