#include "launcher/agent/package_unpack.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "internal/archive/targz_reader.h"
#include "internal/files/dir_beneath.h"
#include "internal/fd/unique_fd.h"
#include "internal/result/os_error.h"
#include "launcher/agent/confined_tree.h"
#include "launcher/agent/console.h"
#include "launcher/agent/descriptor_room.h"
#include "launcher/agent/entry_target.h"
#include "launcher/agent/exec_area.h"
#include "launcher/agent/unpack_writer.h"

namespace pellora::agent {
namespace {

using archive::TarEntryKind;
using archive::TarGzReader;

constexpr uint64_t kInflateSlack = 16 << 20;

// The bytes a package may still unpack to.
class SizeBudget {
 public:
  explicit SizeBudget(uint64_t max) : max_(max) {}
  // Takes `n` bytes for the file at `path`; an error once the total is past the cap.
  Status Take(uint64_t n, const std::string& path) {
    if (n > max_ - used_)
      return Error(path + ": the package unpacks to more than " + std::to_string(max_) + " bytes");
    used_ += n;
    return Status::Ok();
  }

 private:
  uint64_t max_;
  uint64_t used_ = 0;
};

// Hands the current entry's data to the writer: a file the writer writes
// gets it inflated straight into the writer's batch. The size in the header
// is never trusted: only the data the archive really holds is written, and
// only as far as the budget goes.
Status CopyEntryData(TarGzReader& reader, UnpackWriter& writer, const std::string& path, SizeBudget& budget,
                     const Cancellation* cancel) {
  int64_t copied = 0;
  for (;;) {
    if (IsCancelled(cancel)) return Error("write " + path + ": unpacking cancelled");
    const std::span<char> room = writer.Room();
    auto block = room.empty() ? reader.ReadBlock() : reader.ReadBlockInto(room.data(), room.size());
    if (!block) return block.error();
    if (!*block) return Status::Ok();
    if ((*block)->offset != copied) return Error("write " + path + ": entry data out of order");
    // Past the budget, bytes already in the batch are never marked as the file's.
    if (Status st = budget.Take((*block)->size, path); !st) return st;
    if (room.empty()) writer.Append((*block)->data, (*block)->size);
    else writer.Appended((*block)->size);
    copied += static_cast<int64_t>((*block)->size);
  }
}

// The writer's first failure worded as its console line, keeping its code.
Status FailureLine(const UnpackWriter::Outcome& o) {
  switch (o.failure) {
    case UnpackWriter::Failure::CreateDirectory: return Error::Wrap("Error creating directory", o.error);
    case UnpackWriter::Failure::CreateFile: return Error::Wrap("Error creating file", o.error);
    case UnpackWriter::Failure::WriteFile: return Error::Wrap("Error writing file", o.error);
    case UnpackWriter::Failure::None: break;
  }
  return Status::Ok();
}

// The part of the directory `rel` that exists below `rootFd`, reached
// without following links: all of it, or what lies before its first missing
// component. An error when a link or a file stands on the way, worded as
// making a file there would be.
Result<std::string> ExistingPart(int rootFd, const std::string& rel, const std::string& root) {
  const files::DirWalk walk = files::OpenDirBeneath(rootFd, rel, std::nullopt);
  if (walk.ok()) return rel;
  const std::string failed = JoinPath(root, rel.substr(0, walk.failedAt));
  if (walk.link) return Error("open " + failed + ": is a symbolic link, not a directory");
  if (walk.err != ENOENT) return OsError("open", failed, walk.err);
  // `failedAt` ends the missing component; what is there ends at the slash before it.
  const size_t slash = walk.failedAt == 0 ? std::string::npos : rel.rfind('/', walk.failedAt - 1);
  return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

// Folders the unpacking made or found, so a file's folder is looked for in
// the target only once, and only when the package did not bring it.
class KnownDirs {
 public:
  void Add(const std::string& rel) { dirs_.insert(rel); }
  // `rel` was made, as itself or as the parent of one made.
  bool Holds(const std::string& rel) const {
    auto it = dirs_.lower_bound(rel);
    return it != dirs_.end() && it->compare(0, rel.size(), rel) == 0 &&
           (it->size() == rel.size() || (*it)[rel.size()] == '/');
  }

 private:
  std::set<std::string> dirs_;
};

// Reads entries and queues their work until the archive ends, the writer
// has failed, or reading fails; the reading failure worded as its console
// line, Ok otherwise. `targetFd` is the agent directory the folders are
// mirrored from.
Status ReadEntries(TarGzReader& reader, const std::string& root, UnpackWriter& writer,
                   PackageEntries& written, uint64_t maxBytes, const Cancellation* cancel, int targetFd) {
  KnownDirs dirs;
  SizeBudget budget(maxBytes);
  // What the header claims is checked first, so a file that cannot fit is
  // never started; the data itself counts as it comes.
  SizeBudget claimed(maxBytes);
  while (!writer.failed()) {
    if (IsCancelled(cancel)) return Error("Unpacking cancelled");
    auto next = reader.Next();
    if (!next) return Error::Wrap("Error reading tar", next.error());
    if (!*next) return Status::Ok();
    const archive::TarEntry& entry = **next;
    if (entry.kind == TarEntryKind::Other) continue;
    auto rel = EntryTarget(root, entry.name);
    if (!rel) continue;       // would land outside the agent directory
    if (rel->empty()) continue;  // the agent directory itself
    if (entry.kind == TarEntryKind::Directory) {
      writer.MakeDirs(*rel);
      written.Add(*rel, PackageEntries::Kind::Directory);
      dirs.Add(*rel);
      continue;
    }
    // Unpacked apart from the target, a file may go into a folder the
    // target has and the package does not bring: it gets one here too, as
    // far as the target has it, so a missing or linked folder fails here
    // as it would there.
    if (const size_t slash = rel->rfind('/'); slash != std::string::npos) {
      const std::string parent = rel->substr(0, slash);
      if (!dirs.Holds(parent)) {
        auto there = ExistingPart(targetFd, parent, root);
        if (!there) return Error::Wrap("Error creating file", there.error());
        if (!there->empty()) {
          writer.MakeDirs(*there);
          dirs.Add(*there);
        }
      }
    }
    const std::string path = JoinPath(root, *rel);
    if (Status fits = claimed.Take(static_cast<uint64_t>(std::max<int64_t>(entry.declaredSize, 0)), path); !fits)
      return Error::Wrap("Error writing file", fits.error());
    // The agent's programs are executable from the start: nothing walks
    // them again afterwards.
    const mode_t mode = ExecDirOf(*rel).empty() ? 0 : kExecMode;
    writer.BeginFile(*rel, /*holdBack=*/*rel == kVersionEntry,
                     static_cast<uint64_t>(std::max<int64_t>(entry.declaredSize, 0)), mode);
    Status copied = CopyEntryData(reader, writer, path, budget, cancel);
    if (!copied) {
      writer.AbortFile();  // the half-written copy is removed; the old file stays
      return Error::Wrap("Error writing file", copied.error());
    }
    writer.EndFile();
    written.Add(*rel);
  }
  return Status::Ok();
}

// Prints the console line `failure` is worded as, and hands it on.
Error Printed(Error failure, std::ostream& out) {
  Print(out, failure.text() + "\n");
  return failure;
}

// Unpacks everything `reader` holds into `tree`, named as `root` (the agent
// directory, open as `targetFd`): Ok when it was read to its end, else the
// failure worded as its console line.
Status UnpackInto(TarGzReader& reader, ConfinedTree& tree, const std::string& root, PackageEntries& entries,
                  uint64_t maxUnpackedBytes, const Cancellation* cancel, int targetFd) {
  UnpackWriter writer(tree);
  Status readFailure = ReadEntries(reader, root, writer, entries, maxUnpackedBytes, cancel, targetFd);
  // The writer works behind the reader: its failure, if any, came first.
  UnpackWriter::Outcome written = writer.Finish();
  if (written.failure == UnpackWriter::Failure::None && readFailure) written = writer.CommitHeld();
  if (written.failure != UnpackWriter::Failure::None) return FailureLine(written);
  return readFailure;
}

// What a package may inflate to in all: its files' budget, as much again
// for headers, skipped entries and padding, and a little for small caps.
uint64_t InflateCap(uint64_t maxUnpackedBytes) {
  return maxUnpackedBytes > (UINT64_MAX - kInflateSlack) / 2 ? UINT64_MAX : 2 * maxUnpackedBytes + kInflateSlack;
}

}  // namespace

void MakeRoomForUnpacking() {
  constexpr size_t kOwn = 64;
  MakeDescriptorRoom(ConfinedTree::FoldersKeptOpen() + UnpackWriter::kMostStaged + kOwn);
}

Status UnpackToStaging(archive::GrowingInput& input, const std::string& stagingDir, const std::string& targetDir,
                       std::ostream& out, PackageEntries& unpacked, uint64_t maxUnpackedBytes,
                       const Cancellation* cancel) {
  auto reader = TarGzReader::Open(input, InflateCap(maxUnpackedBytes));
  if (!reader) return Printed(Error::Wrap("Error creating gzip reader", reader.error()), out);
  const std::string root = CleanPath(targetDir);
  UniqueFd target(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!target.valid()) return Printed(Error::Wrap("Error creating directory", OsError("open", root, errno)), out);
  auto tree = ConfinedTree::Open(stagingDir, root);
  if (!tree) return Printed(Error::Wrap("Error creating directory", tree.error()), out);
  // What a failure left in the staging folder goes with it.
  const Status failure = UnpackInto(*reader, *tree, root, unpacked, maxUnpackedBytes, cancel, target.get());
  if (!failure) return Printed(failure.error(), out);
  tree->Keep();
  return Status::Ok();
}

}  // namespace pellora::agent
