#pragma once
// Reading a gzip-compressed tar archive held in memory, entry by entry, with
// the entry data handed out in the decompressor's own blocks (no copies).
// Only the gzip filter and the tar formats are accepted.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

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
  // after the header shows up as an error of Next or ReadBlock.
  static Result<TarGzReader> Open(const void* data, size_t size);

  TarGzReader(TarGzReader&&) noexcept = default;
  TarGzReader& operator=(TarGzReader&&) noexcept = default;
  ~TarGzReader();

  // The next entry; nullopt at the archive's normal end. A damaged header,
  // a truncated stream or a bad checksum is an error.
  Result<std::optional<TarEntry>> Next();

  // The next piece of the current entry's data; nullopt once it is all read.
  Result<std::optional<TarBlock>> ReadBlock();

 private:
  struct Closer {
    void operator()(struct ::archive* a) const;
  };
  TarGzReader(std::unique_ptr<struct ::archive, Closer> a, const void* data, size_t size)
      : a_(std::move(a)), data_(data), size_(size) {}
  Error LastError(const char* fallback) const;

  std::unique_ptr<struct ::archive, Closer> a_;
  const void* data_ = nullptr;
  size_t size_ = 0;
  bool opened_ = false;
};

}  // namespace pellora::archive
