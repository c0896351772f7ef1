#include "launcher/agent/package_unpack.h"

#include <algorithm>
#include <span>
#include <string>

#include "internal/archive/targz_reader.h"
#include "launcher/agent/confined_tree.h"
#include "launcher/agent/console.h"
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

// The console line of the writer's first failure.
std::string FailureLine(const UnpackWriter::Outcome& o) {
  switch (o.failure) {
    case UnpackWriter::Failure::CreateDirectory: return "Error creating directory: " + o.text + "\n";
    case UnpackWriter::Failure::CreateFile: return "Error creating file: " + o.text + "\n";
    case UnpackWriter::Failure::WriteFile: return "Error writing file: " + o.text + "\n";
    case UnpackWriter::Failure::None: break;
  }
  return "";
}

// Reads entries and queues their work until the archive ends, the writer
// has failed, or reading fails; the reading failure's line, "" otherwise.
std::string ReadEntries(TarGzReader& reader, const std::string& root, UnpackWriter& writer,
                        PackageEntries& written, uint64_t maxBytes, const Cancellation* cancel) {
  SizeBudget budget(maxBytes);
  // What the header claims is checked first, so a file that cannot fit is
  // never started; the data itself counts as it comes.
  SizeBudget claimed(maxBytes);
  while (!writer.failed()) {
    if (IsCancelled(cancel)) return "Unpacking cancelled\n";
    auto next = reader.Next();
    if (!next) return "Error reading tar: " + next.error().text() + "\n";
    if (!*next) return "";
    const archive::TarEntry& entry = **next;
    if (entry.kind == TarEntryKind::Other) continue;
    auto rel = EntryTarget(root, entry.name);
    if (!rel) continue;       // would land outside the agent directory
    if (rel->empty()) continue;  // the agent directory itself
    if (entry.kind == TarEntryKind::Directory) {
      writer.MakeDirs(*rel);
      written.Add(*rel, PackageEntries::Kind::Directory);
      continue;
    }
    const std::string path = JoinPath(root, *rel);
    if (Status fits = claimed.Take(static_cast<uint64_t>(std::max<int64_t>(entry.declaredSize, 0)), path); !fits)
      return "Error writing file: " + fits.error().text() + "\n";
    // The agent's programs are executable from the start: nothing walks
    // them again afterwards.
    const mode_t mode = ExecDirOf(*rel).empty() ? 0 : kExecMode;
    writer.BeginFile(*rel, /*holdBack=*/*rel == kVersionEntry,
                     static_cast<uint64_t>(std::max<int64_t>(entry.declaredSize, 0)), mode);
    Status copied = CopyEntryData(reader, writer, path, budget, cancel);
    if (!copied) {
      writer.AbortFile();  // the half-written copy is removed; the old file stays
      return "Error writing file: " + copied.error().text() + "\n";
    }
    writer.EndFile();
    written.Add(*rel);
  }
  return "";
}

}  // namespace

bool UnpackPackage(const char* data, size_t size, const std::string& targetDir, std::ostream& out,
                   PackageEntries* unpacked, uint64_t maxUnpackedBytes, const Cancellation* cancel) {
  // What a package may inflate to in all: its files' budget, as much again
  // for headers, skipped entries and padding, and a little for small caps.
  const uint64_t maxInflated =
      maxUnpackedBytes > (UINT64_MAX - kInflateSlack) / 2 ? UINT64_MAX : 2 * maxUnpackedBytes + kInflateSlack;
  auto reader = TarGzReader::Open(data, size, maxInflated);
  if (!reader) {
    Print(out, "Error creating gzip reader: " + reader.error().text() + "\n");
    return false;
  }
  const std::string root = CleanPath(targetDir);
  auto tree = ConfinedTree::Open(root);
  if (!tree) {
    Print(out, "Error creating directory: " + tree.error().text() + "\n");
    return false;
  }

  UnpackWriter writer(*tree);
  PackageEntries entries;
  std::string readFailure = ReadEntries(*reader, root, writer, entries, maxUnpackedBytes, cancel);
  // The writer works behind the reader: its failure, if any, came first.
  UnpackWriter::Outcome written = writer.Finish();
  if (written.failure == UnpackWriter::Failure::None && readFailure.empty()) written = writer.CommitHeld();
  if (written.failure != UnpackWriter::Failure::None || !readFailure.empty()) {
    // A refused or broken package leaves nothing of itself: the old agent's
    // files are put back as they were, its version file with them. Where
    // that cannot be done whole, no version can claim the mix: the next
    // check asks for a full package again.
    Status undone = tree->Undo();
    if (!undone && writer.replacedAny()) (void)tree->RemoveFile(kVersionEntry);
    Print(out, written.failure != UnpackWriter::Failure::None ? FailureLine(written) : readFailure);
    if (!undone) Print(out, "Error restoring the agent's files: " + undone.error().text() + "\n");
    return false;
  }
  for (const std::string& made : tree->madeDirs()) entries.AddMadeDirectory(made);
  tree->Keep();
  Print(out, "Extraction complete to: " + root + " " + JoinPath(root, "Drevik/bin") + "\n");
  if (unpacked) *unpacked = std::move(entries);
  return true;
}

}  // namespace pellora::agent
