#pragma once
// Reading a gzip-compressed tar archive held in memory (or arriving there),
// entry by entry, with
// the entry data handed out in the decompressor's own blocks (no copies).
// Only gzip and the tar formats are accepted: the gzip layer is inflated
// here (a few blocks ahead on a thread of its own where that pays), the tar
// layer is read by libarchive. The archive's end counts only once every gzip
// member after it has been inflated and checked as well.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "internal/archive/growing_input.h"
#include "internal/result/result.h"

struct archive;

namespace pellora::archive {

// What an entry is, as far as unpacking cares.
enum class TarEntryKind {
  File,       // a regular file with its own data
  Directory,  // a directory
  Other,      // links, devices, FIFOs, sparse files: never written
};

struct TarEntry {
  TarEntryKind kind = TarEntryKind::Other;
  std::string name;          // as stored, not cleaned
  int64_t declaredSize = 0;  // the header's size; the data may be shorter
};

// A piece of the current entry's data, valid until the next read.
struct TarBlock {
  const char* data = nullptr;
  size_t size = 0;
  int64_t offset = 0;  // where it belongs in the entry
};

class TarGzReader {
 public:
  // Starts reading `size` bytes at `data`, which must outlive the reader.
  // Fails when the bytes do not start with a gzip header; anything wrong
  // after the header shows up as an error of Next or ReadBlock, and so does
  // a stream that inflates to more than `maxInflated` bytes in all (the data
  // of skipped entries and what follows the archive's end count too, so a
  // few compressed bytes cannot keep the reader busy for hours).
  static Result<TarGzReader> Open(const void* data, size_t size, uint64_t maxInflated = UINT64_MAX);
  // The same over bytes still arriving: reading waits for them. The input
  // must end (Finish or Fail) before the reader is destroyed.
  static Result<TarGzReader> Open(GrowingInput& input, uint64_t maxInflated = UINT64_MAX);

  TarGzReader(TarGzReader&&) noexcept;
  TarGzReader& operator=(TarGzReader&&) noexcept;
  ~TarGzReader();

  // The next entry; nullopt at the archive's normal end. A damaged header,
  // a truncated stream or a bad checksum is an error.
  Result<std::optional<TarEntry>> Next();

  // The next piece of the current entry's data; nullopt once it is all read.
  Result<std::optional<TarBlock>> ReadBlock();

  // The same, but the piece is put into `out` (at most `room` bytes, the
  // block returned points there): where that pays (InflateAhead::
  // straightPays), data that is not inflated yet is inflated straight into
  // it, so a large file's data is never copied. One entry is read one way
  // only, with this or with ReadBlock.
  Result<std::optional<TarBlock>> ReadBlockInto(char* out, size_t room);

 private:
  struct Closer {
    void operator()(struct ::archive* a) const;
  };
  struct Source;  // the inflated stream as libarchive reads it
  TarGzReader(std::unique_ptr<struct ::archive, Closer> a, std::unique_ptr<Source> source);
  static Result<std::unique_ptr<struct ::archive, Closer>> NewArchive();
  Error LastError(const char* fallback) const;

  // Declared first so that it outlives the archive that reads from it.
  std::unique_ptr<Source> source_;
  std::unique_ptr<struct ::archive, Closer> a_;
  bool opened_ = false;

  // The current entry as ReadBlockInto reads it.
  int64_t entryLeft_ = -1;  // data bytes not yet given; -1: its size is not known
  int64_t entryPos_ = 0;    // offset in the entry of the next byte
  int64_t libPos_ = 0;      // stream offset of the next byte libarchive gives
  bool directStarted_ = false;     // the rest goes past libarchive
  std::optional<TarBlock> pending_;  // the rest of a block libarchive gave
};

}  // namespace pellora::archive
