#pragma once
// Reading a zip file entry by entry in the order of its central directory.
// The directory (names, kinds, modes) is read here; each entry's data is
// decoded by libarchive from that entry's local header, so every compression
// method and checksum check of libarchive applies.
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "internal/archive/zip_directory.h"
#include "internal/result/result.h"

struct archive;

namespace pellora::archive {

using ZipEntry = ZipDirectoryEntry;

// The data of one entry. Blocks are handed out in libarchive's own buffers.
class ZipEntryReader {
 public:
  ZipEntryReader(ZipEntryReader&&) noexcept;
  ZipEntryReader& operator=(ZipEntryReader&&) noexcept;
  ~ZipEntryReader();

  // The next piece of the data, valid until the next call; nullopt at the
  // end. Damaged data, a bad checksum or a short file is an error, and so is
  // data whose CRC-32 or length is not the central directory's.
  Result<std::optional<std::span<const char>>> ReadBlock();

 private:
  friend class ZipArchive;
  struct Source;
  struct Closer {
    void operator()(struct ::archive* a) const;
  };
  ZipEntryReader(std::unique_ptr<Source> source, std::unique_ptr<struct ::archive, Closer> a,
                 const ZipEntry& entry);
  Status CheckAgainstDirectory() const;

  std::unique_ptr<Source> source_;
  std::unique_ptr<struct ::archive, Closer> a_;
  std::string name_;
  uint32_t expectedCrc_ = 0;
  uint64_t expectedSize_ = 0;
  uint32_t crc_ = 0;
  uint64_t size_ = 0;
};

class ZipArchive {
 public:
  // Opens the file and reads its central directory. A file that is no zip
  // archive (an HTML page, a truncated download) fails here, before anything
  // is unpacked.
  static Result<ZipArchive> Open(const std::string& path);

  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;
  ~ZipArchive();

  // The entries in central directory order.
  const std::vector<ZipEntry>& entries() const { return entries_; }

  // Starts reading entry `index`'s data. Fails when its local header is
  // damaged, disagrees with the central directory, or its method or
  // encryption is not supported. The reader must not outlive the archive.
  Result<ZipEntryReader> OpenEntry(size_t index) const;

 private:
  ZipArchive(int fd, uint64_t size, std::vector<ZipEntry> entries);

  int fd_ = -1;
  uint64_t size_ = 0;
  std::vector<ZipEntry> entries_;
};

}  // namespace pellora::archive
