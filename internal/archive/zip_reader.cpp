/*
 * Lists a zip file from its central directory and streams single entries through libarchive,
 * checking the result against that directory. ZipArchive owns the descriptor; OpenEntry compares
 * the local header, then starts a fresh libarchive reader at that entry's offset. The reader pulls
 * raw bytes through Source's callbacks, while ReadBlock passes decoded blocks on and keeps a
 * running length and CRC-32. These are final only at the end of the data, so a caller must read
 * until nullopt before relying on what it received.
 */
#include "internal/archive/zip_reader.h"

#include <fcntl.h>
#include <zlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <algorithm>

#include "internal/archive/zip_local_header.h"
#include "internal/systemlibs/archive_symbols.h"
#include "internal/systemlibs/system_libraries.h"

namespace pellora::archive {
namespace {

using namespace systemlibs;

constexpr size_t kReadBlock = 128 * 1024;

// libarchive's message without the line break some of its messages end in:
// the text becomes part of one-line log entries.
// zlib's unversioned crc32 (crc32_z needs zlib 1.2.9's symbol version, which
// the portable programs do without); it takes at most a uInt per call.
uint32_t Crc32(uint32_t crc, const Bytef* data, size_t size) {
  while (size > 0) {
    // The cap keeps the narrowing to uInt lossless: a 3 GiB block takes three calls, each
    // continuing from the previous checksum.
    const uInt part = uInt(std::min<size_t>(size, 1u << 30));
    crc = uint32_t(crc32(crc, data, part));
    data += part;
    size -= part;
  }
  return crc;
}

std::string ArchiveText(struct ::archive* a, const char* fallback) {
  const char* raw = dl_archive_error_string(a);
  std::string text = raw != nullptr ? raw : "";
  // For "bad CRC\n" the last kept character is at index 6, so the erase starts at 7. A null or
  // all-blank message ends up empty and gives way to the fallback.
  const size_t end = text.find_last_not_of(" \t\r\n");
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text.empty() ? fallback : text;
}

}  // namespace

// The bytes of the zip file from one entry's local header on, as libarchive's
// streaming reader asks for them.
struct ZipEntryReader::Source {
  // Borrowed from the ZipArchive, which closes it; nothing here does.
  int fd = -1;
  uint64_t position = 0;
  // The end of the whole file, not of the entry: where the data stops is left to libarchive, since
  // the local header may not give the size.
  uint64_t end = 0;
  std::unique_ptr<char[]> buffer{new char[kReadBlock]};

  static la_ssize_t Read(struct ::archive* a, void* self, const void** out) {
    auto* s = static_cast<Source*>(self);
    *out = s->buffer.get();
    // Zero tells libarchive that the input has ended.
    if (s->position >= s->end) return 0;
    const size_t want = size_t(std::min<uint64_t>(kReadBlock, s->end - s->position));
    for (;;) {
      // pread leaves the shared file offset untouched, so several entry readers can work on one
      // descriptor without disturbing each other.
      ssize_t n = pread(s->fd, s->buffer.get(), want, off_t(s->position));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // The text set here comes back out through ArchiveText when the libarchive call that
        // needed the bytes fails.
        dl_archive_set_error(a, errno, "read: %s", std::strerror(errno));
        return -1;
      }
      s->position += uint64_t(n);
      return n;
    }
  }

  static la_int64_t Skip(struct ::archive*, void* self, la_int64_t request) {
    auto* s = static_cast<Source*>(self);
    const uint64_t left = s->end > s->position ? s->end - s->position : 0;
    // Clamped so that position never passes end: a request for 500 bytes with 300 left moves 300
    // and reports 300.
    const uint64_t step = std::min<uint64_t>(uint64_t(request), left);
    s->position += step;
    return la_int64_t(step);
  }
};

void ZipEntryReader::Closer::operator()(struct ::archive* a) const { dl_archive_read_free(a); }

// Name, CRC-32 and size are copied out of the entry, so the later checks do not depend on the
// archive's entry list. The checksum starts from zlib's own initial value.
ZipEntryReader::ZipEntryReader(std::unique_ptr<Source> source,
                               std::unique_ptr<struct ::archive, Closer> a, const ZipEntry& entry)
    : source_(std::move(source)),
      a_(std::move(a)),
      name_(entry.name),
      expectedCrc_(entry.crc32),
      expectedSize_(entry.uncompressedSize),
      crc_(uint32_t(crc32(0, nullptr, 0))) {}
// These are defaulted here because destroying the unique_ptr to Source needs the complete type. A
// move leaves the Source at its heap address, so the pointer registered with libarchive stays
// valid.
ZipEntryReader::ZipEntryReader(ZipEntryReader&&) noexcept = default;
ZipEntryReader& ZipEntryReader::operator=(ZipEntryReader&&) noexcept = default;
ZipEntryReader::~ZipEntryReader() = default;

Result<std::optional<std::span<const char>>> ZipEntryReader::ReadBlock() {
  const void* data = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    int rc = dl_archive_read_data_block(a_.get(), &data, &size, &offset);
    if (rc == ARCHIVE_EOF) {
      // Only here can data that is too short or has the wrong checksum be told; earlier blocks
      // have already been handed out by then.
      if (Status s = CheckAgainstDirectory(); !s.ok()) return s.error();
      return std::optional<std::span<const char>>();
    }
    // libarchive reports a bad checksum or a wrong size only as a warning
    // beside the last block; for a package that is a damaged entry.
    if (rc != ARCHIVE_OK) return Error(ArchiveText(a_.get(), "zip: damaged entry data"));
    // Empty blocks are passed over, so a returned span holds at least one byte.
    if (size == 0) continue;
    size_ += size;
    // Stops before the surplus block reaches the caller: with 100 bytes expected and two blocks of
    // 64, the second raises the count to 128 and fails. The sizes differ here, so the check is
    // sure to return an error.
    if (size_ > expectedSize_) return CheckAgainstDirectory().error();
    crc_ = Crc32(crc_, static_cast<const Bytef*>(data), size);
    return std::optional<std::span<const char>>(std::span(static_cast<const char*>(data), size));
  }
}

// libarchive checks the data against the local header (or the descriptor
// after the data); the directory, whose names are used, must agree as well.
Status ZipEntryReader::CheckAgainstDirectory() const {
  // Length goes first, so a cut or overlong entry is reported as such and not as a checksum
  // mismatch.
  if (size_ != expectedSize_) {
    return Error("zip: entry " + name_ + ": data is " + (size_ > expectedSize_ ? "longer" : "shorter") +
                 " than the central directory's " + std::to_string(expectedSize_) + " bytes");
  }
  if (crc_ != expectedCrc_) return Error("zip: entry " + name_ + ": data does not match the central directory's CRC-32");
  return {};
}

// Takes ownership of `fd`, which the destructor closes.
ZipArchive::ZipArchive(int fd, uint64_t size, std::vector<ZipEntry> entries)
    : fd_(fd), size_(size), entries_(std::move(entries)) {}

// The source is left with -1, so only one of the two objects closes the descriptor.
ZipArchive::ZipArchive(ZipArchive&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), size_(o.size_), entries_(std::move(o.entries_)) {}

ZipArchive& ZipArchive::operator=(ZipArchive&& o) noexcept {
  // Without this test a self-assignment would close the descriptor the object goes on using.
  if (this != &o) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    size_ = o.size_;
    entries_ = std::move(o.entries_);
  }
  return *this;
}

ZipArchive::~ZipArchive() {
  if (fd_ >= 0) close(fd_);
}

// Until the ZipArchive is built at the end, the descriptor has no owner, so each failure after the
// open closes it by hand.
Result<ZipArchive> ZipArchive::Open(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error("open " + path + ": " + std::strerror(errno));
  struct stat st {};
  int failure = 0;
  if (fstat(fd, &st) != 0) {
    failure = errno;
  } else if (!S_ISREG(st.st_mode)) {
    // Only a regular file has the fixed size and positioned reads the rest relies on. Other kinds
    // borrow an errno value, so a directory is reported with the system's usual text for EISDIR.
    failure = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  }
  if (failure != 0) {
    close(fd);
    return Error("open " + path + ": " + std::strerror(failure));
  }
  Result<std::vector<ZipEntry>> entries = ReadZipDirectory(fd, uint64_t(st.st_size));
  if (!entries) {
    close(fd);
    return entries.error();
  }
  return ZipArchive(fd, uint64_t(st.st_size), std::move(*entries));
}

Result<ZipEntryReader> ZipArchive::OpenEntry(size_t index) const {
  // An index past the end throws std::out_of_range instead of returning an error.
  const ZipEntry& entry = entries_.at(index);
  // Has to come before the first dl_ call below.
  if (Status s = LoadArchive(); !s) return s.error();
  if (Status same = CheckLocalHeader(fd_, size_, entry); !same.ok()) return same.error();
  auto source = std::make_unique<ZipEntryReader::Source>();
  source->fd = fd_;
  // Starting at the local header makes this entry the first one libarchive meets, wherever it lies
  // in the file.
  source->position = entry.localHeaderOffset;
  source->end = size_;

  // Declared after `source` so that an early return frees the libarchive reader before the Source
  // it points to; the members of ZipEntryReader are in the same order.
  std::unique_ptr<struct ::archive, ZipEntryReader::Closer> a(dl_archive_read_new());
  if (!a) return Error("zip: out of memory");
  dl_archive_read_support_format_zip_streamable(a.get());
  if (dl_archive_read_open2(a.get(), source.get(), nullptr, &ZipEntryReader::Source::Read,
                         &ZipEntryReader::Source::Skip, nullptr) != ARCHIVE_OK)
    return Error("zip: entry " + entry.name + ": " + ArchiveText(a.get(), "cannot be read"));
  struct archive_entry* header = nullptr;
  int rc = dl_archive_read_next_header(a.get(), &header);
  if (rc == ARCHIVE_EOF) return Error("zip: entry " + entry.name + ": local header missing");
  // Codes below ARCHIVE_WARN are real failures; a mere warning about the header still lets the
  // entry be read.
  if (rc < ARCHIVE_WARN)
    return Error("zip: entry " + entry.name + ": " + ArchiveText(a.get(), "damaged local header"));
  if (dl_archive_entry_is_encrypted(header))
    return Error("zip: entry " + entry.name + ": encrypted entries are not supported");
  return ZipEntryReader(std::move(source), std::move(a), entry);
}

}  // namespace pellora::archive
