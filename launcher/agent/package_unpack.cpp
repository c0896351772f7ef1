#include "launcher/agent/package_unpack.h"

#include "internal/archive/targz_reader.h"
#include "launcher/agent/confined_tree.h"
#include "launcher/agent/console.h"
#include "launcher/agent/entry_target.h"

namespace pellora::agent {
namespace {

using archive::TarEntryKind;
using archive::TarGzReader;

// Copies the current entry's data into `file`. The size in the header is
// never trusted: only the data the archive really holds is written.
Status CopyEntryData(TarGzReader& reader, ReplacementFile& file) {
  int64_t written = 0;
  for (;;) {
    auto block = reader.ReadBlock();
    if (!block) return block.error();
    if (!*block) return Status::Ok();
    if ((*block)->offset != written)
      return Error("write " + file.path() + ": entry data out of order");
    Status st = file.Write((*block)->data, (*block)->size);
    if (!st) return st;
    written += static_cast<int64_t>((*block)->size);
  }
}

}  // namespace

bool UnpackPackage(const char* data, size_t size, const std::string& targetDir, std::ostream& out) {
  auto reader = TarGzReader::Open(data, size);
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

  for (;;) {
    auto next = reader->Next();
    if (!next) {
      Print(out, "Error reading tar: " + next.error().text() + "\n");
      return false;
    }
    if (!*next) break;
    const archive::TarEntry& entry = **next;
    if (entry.kind == TarEntryKind::Other) continue;
    auto rel = EntryTarget(root, entry.name);
    if (!rel) continue;  // would land outside the agent directory

    if (entry.kind == TarEntryKind::Directory) {
      if (rel->empty()) continue;  // the agent directory itself
      Status st = tree->MakeDirs(*rel);
      if (!st) {
        Print(out, "Error creating directory: " + st.error().text() + "\n");
        return false;
      }
      continue;
    }

    if (rel->empty()) continue;  // a file cannot take the agent directory's place
    auto file = tree->CreateFile(*rel);
    if (!file) {
      Print(out, "Error creating file: " + file.error().text() + "\n");
      return false;
    }
    Status copied = CopyEntryData(*reader, *file);
    if (!copied) {
      Print(out, "Error writing file: " + copied.error().text() + "\n");
      return false;  // the half-written copy is removed; the old file stays
    }
    Status placed = file->Commit();
    if (!placed) {
      Print(out, "Error creating file: " + placed.error().text() + "\n");
      return false;
    }
  }
  Print(out, "Extraction complete to: " + root + " " + JoinPath(root, "Drevik/bin") + "\n");
  return true;
}

}  // namespace pellora::agent
