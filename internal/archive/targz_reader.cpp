#include "internal/archive/targz_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "internal/archive/inflate_ahead.h"
#include "internal/systemlibs/archive_symbols.h"
#include "internal/systemlibs/system_libraries.h"

namespace pellora::archive {
namespace {

using namespace systemlibs;

// The fixed part of a gzip member header: magic, deflate, no reserved flags.
constexpr size_t kGzipFixedHeader = 10;
bool HasGzipHeader(const void* data, size_t size) {
  const auto* b = static_cast<const unsigned char*>(data);
  return size >= kGzipFixedHeader && b[0] == 0x1f && b[1] == 0x8b && b[2] == 8 && (b[3] & 0xe0) == 0;
}

constexpr size_t kTarBlock = 512;
// The last bytes of an entry read past libarchive: one inflated block.
constexpr size_t kEntryEndBytes = 256 * 1024;
// The least an entry's rest is inflated straight into the caller's buffer.
constexpr size_t kStraightAtLeast = 1 << 20;
constexpr size_t kTypeFlagAt = 156;
constexpr size_t kChecksumAt = 148;
constexpr size_t kChecksumWidth = 8;

// True when `h` is a tar header block whose checksum holds (either of the
// two sums in use), so it is the header libarchive accepted.
bool IsHeader(const unsigned char* h) {
  unsigned long stored = 0;
  size_t i = kChecksumAt;
  while (i < kChecksumAt + kChecksumWidth && h[i] == ' ') ++i;
  bool digits = false;
  for (; i < kChecksumAt + kChecksumWidth && h[i] >= '0' && h[i] <= '7'; ++i, digits = true)
    stored = stored * 8 + (h[i] - '0');
  if (!digits) return false;
  unsigned long plain = 0;
  long signedSum = 0;
  for (size_t j = 0; j < kTarBlock; ++j) {
    bool field = j >= kChecksumAt && j < kChecksumAt + kChecksumWidth;
    unsigned char c = field ? ' ' : h[j];
    plain += c;
    signedSum += static_cast<signed char>(c);
  }
  return stored == plain || static_cast<long>(stored) == signedSum;
}

// What the entry is by its header's own type flag: libarchive reads unknown
// and contiguous types as regular files and a regular file named with a
// trailing slash as a directory, and neither may be made here. Only '0',
// '5' and the old NUL flag are made.
TarEntryKind KindOf(struct archive_entry* entry, std::optional<char> typeFlag, const std::string& name) {
  if (!typeFlag) return TarEntryKind::Other;
  const auto type = dl_archive_entry_filetype(entry);
  switch (*typeFlag) {
    case '5':
      return type == AE_IFDIR ? TarEntryKind::Directory : TarEntryKind::Other;
    case '0':
    case '\0':
      if (type != AE_IFREG && type != AE_IFDIR) return TarEntryKind::Other;
      // A hard link with data is still a link, and a sparse map would let a
      // few bytes of archive claim a file of any length.
      if (dl_archive_entry_hardlink(entry) != nullptr) return TarEntryKind::Other;
      if (dl_archive_entry_sparse_count(entry) > 0) return TarEntryKind::Other;
      if (*typeFlag == '\0' && name.ends_with('/')) return TarEntryKind::Directory;
      return TarEntryKind::File;
    default:
      return TarEntryKind::Other;
  }
}

}  // namespace

struct TarGzReader::Source {
  Source(const void* data, size_t size, uint64_t maxInflated) : gzip(data, size), maxInflated(maxInflated) {}
  Source(GrowingInput& input, uint64_t maxInflated) : gzip(input), maxInflated(maxInflated) {}

  // The next inflated block, counted against the cap.
  Result<std::span<const char>> NextBlock() {
    Result<std::span<const char>> next = gzip.Next();
    if (!next) return next;
    if (next->size() > maxInflated - inflated) {
      overCap = Error("gzip: the package inflates to more than " + std::to_string(maxInflated) + " bytes");
      return *overCap;
    }
    inflated += next->size();
    return next;
  }

  // libarchive's read callback: the next inflated block, 0 at the end, -1 on
  // a failure whose text is set on the archive. The block stays valid until
  // the next call, as libarchive expects.
  static la_ssize_t Read(struct ::archive* a, void* self, const void** buffer) {
    auto* source = static_cast<Source*>(self);
    source->KeepTail();
    Result<std::span<const char>> next = source->NextBlock();
    if (!next) {
      dl_archive_set_error(a, EIO, "%s", next.error().text().c_str());
      return -1;
    }
    source->block = next->data();
    source->blockSize = next->size();
    *buffer = source->block;
    return static_cast<la_ssize_t>(next->size());
  }

  // libarchive's skip callback: the data read past it (TookDirect) counts as
  // skipped; anything more it reads as usual.
  static la_int64_t Skip(struct ::archive*, void* self, la_int64_t request) {
    auto* source = static_cast<Source*>(self);
    const la_int64_t n = std::min<la_int64_t>(request, static_cast<la_int64_t>(source->direct));
    source->direct -= static_cast<uint64_t>(n);
    return n;
  }

  // `n` bytes of the stream after the current block went to the reader
  // itself, at `data`.
  void TookDirect(const char* data, size_t n) {
    const size_t keep = std::min(n, kTarBlock);
    tail.append(data + n - keep, keep);
    if (tail.size() > kTarBlock) tail.erase(0, tail.size() - kTarBlock);
    blockStart += static_cast<int64_t>(n);
    inflated += n;
    direct += n;
  }

  // Inflates what the archive left after its end, so that every member's
  // trailer is checked before the archive counts as read whole.
  Status CheckRest() {
    for (;;) {
      Result<std::span<const char>> next = NextBlock();
      if (!next) return next.error();
      if (next->empty()) return Status::Ok();
    }
  }

  // The last header block's bytes of the stream before the current block
  // moves on, so a header that straddles blocks can still be seen whole.
  void KeepTail() {
    if (blockSize > 0) tail.append(block, blockSize);
    if (tail.size() > kTarBlock) tail.erase(0, tail.size() - kTarBlock);
    blockStart += static_cast<int64_t>(blockSize);
    blockSize = 0;
  }

  // The type flag of the header block that ends at stream offset `end`, when
  // those bytes are still at hand and form a header.
  std::optional<char> TypeFlagOfBlockEndingAt(int64_t end) const {
    const int64_t start = end - static_cast<int64_t>(kTarBlock);
    const int64_t have = blockStart - static_cast<int64_t>(tail.size());
    if (start < have || end > blockStart + static_cast<int64_t>(blockSize)) return std::nullopt;
    unsigned char h[kTarBlock];
    for (size_t i = 0; i < kTarBlock; ++i) {
      const int64_t at = start + static_cast<int64_t>(i);
      h[i] = static_cast<unsigned char>(at < blockStart ? tail[static_cast<size_t>(at - have)]
                                                        : block[static_cast<size_t>(at - blockStart)]);
    }
    if (!IsHeader(h)) return std::nullopt;
    return static_cast<char>(h[kTypeFlagAt]);
  }

  InflateAhead gzip;
  const uint64_t maxInflated;
  uint64_t inflated = 0;  // bytes of the stream inflated so far
  // Set once past the cap: libarchive words a failed read while skipping as
  // a truncated file, which is not what happened.
  std::optional<Error> overCap;
  const char* block = nullptr;  // the block libarchive reads, the inflater's
  size_t blockSize = 0;         // bytes of `block` handed to libarchive
  int64_t blockStart = 0;       // stream offset of the block's first byte
  std::string tail;             // up to one header block of the bytes before it
  uint64_t direct = 0;          // bytes taken past libarchive, not yet skipped by it
};

void TarGzReader::Closer::operator()(struct ::archive* a) const { dl_archive_read_free(a); }

TarGzReader::TarGzReader(std::unique_ptr<struct ::archive, Closer> a, std::unique_ptr<Source> source)
    : source_(std::move(source)), a_(std::move(a)) {}
TarGzReader::TarGzReader(TarGzReader&&) noexcept = default;
TarGzReader& TarGzReader::operator=(TarGzReader&&) noexcept = default;
TarGzReader::~TarGzReader() = default;

Error TarGzReader::LastError(const char* fallback) const {
  if (source_->overCap) return *source_->overCap;
  const char* text = dl_archive_error_string(a_.get());
  return Error(text && *text ? text : fallback);
}

Result<std::unique_ptr<struct ::archive, TarGzReader::Closer>> TarGzReader::NewArchive() {
  if (Status s = LoadArchive(); !s) return s.error();
  std::unique_ptr<struct ::archive, Closer> a(dl_archive_read_new());
  if (!a) return Error("out of memory");
  if (dl_archive_read_support_format_tar(a.get()) != ARCHIVE_OK)
    return Error(dl_archive_error_string(a.get()) ? dl_archive_error_string(a.get()) : "no tar support");
  return a;
}

Result<TarGzReader> TarGzReader::Open(const void* data, size_t size, uint64_t maxInflated) {
  // Checked here, so that anything but gzip fails before reading starts.
  if (!HasGzipHeader(data, size)) return Error("gzip: invalid header");
  auto a = NewArchive();
  if (!a) return a.error();
  return TarGzReader(std::move(*a), std::make_unique<Source>(data, size, maxInflated));
}

Result<TarGzReader> TarGzReader::Open(GrowingInput& input, uint64_t maxInflated) {
  // The fixed header's ten bytes, or all there will be.
  size_t have = input.size();
  while (have < kGzipFixedHeader) {
    Result<size_t> more = input.WaitBeyond(have);
    if (!more) return more.error();
    if (*more == have) break;
    have = *more;
  }
  if (!HasGzipHeader(input.data(), have)) return Error("gzip: invalid header");
  auto a = NewArchive();
  if (!a) return a.error();
  return TarGzReader(std::move(*a), std::make_unique<Source>(input, maxInflated));
}

Result<std::optional<TarEntry>> TarGzReader::Next() {
  if (!opened_) {
    // Opening already inflates the start and looks for a tar header.
    if (dl_archive_read_open2(a_.get(), source_.get(), nullptr, &Source::Read, &Source::Skip, nullptr) != ARCHIVE_OK)
      return LastError("damaged tar archive");
    opened_ = true;
  }
  struct archive_entry* entry = nullptr;
  int rc = dl_archive_read_next_header(a_.get(), &entry);
  if (rc == ARCHIVE_EOF) {
    if (Status rest = source_->CheckRest(); !rest) return rest.error();
    return std::optional<TarEntry>();
  }
  // RETRY is a header with a bad checksum: retrying would scan the rest of
  // the archive for something that looks like a header, so it ends here.
  if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return LastError("damaged tar archive");
  TarEntry out;
  const char* name = dl_archive_entry_pathname(entry);
  if (name == nullptr) name = dl_archive_entry_pathname_utf8(entry);
  if (name) out.name = name;
  // Header blocks, extended ones first, are consumed up to the entry's data:
  // the entry's own header is the block just before that point.
  const std::optional<char> typeFlag = source_->TypeFlagOfBlockEndingAt(dl_archive_filter_bytes(a_.get(), 0));
  out.kind = name ? KindOf(entry, typeFlag, out.name) : TarEntryKind::Other;
  out.declaredSize = dl_archive_entry_size_is_set(entry) ? dl_archive_entry_size(entry) : 0;
  // libarchive gives a regular file's data from here, as many bytes as its size.
  entryLeft_ = out.kind == TarEntryKind::File && dl_archive_entry_size_is_set(entry) ? out.declaredSize : -1;
  entryPos_ = 0;
  libPos_ = dl_archive_filter_bytes(a_.get(), 0);
  directStarted_ = false;
  pending_.reset();
  return std::optional<TarEntry>(std::move(out));
}

Result<std::optional<TarBlock>> TarGzReader::ReadBlock() {
  const void* buf = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  int rc = dl_archive_read_data_block(a_.get(), &buf, &size, &offset);
  if (rc == ARCHIVE_EOF) return std::optional<TarBlock>();
  if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return LastError("truncated tar archive");
  return std::optional<TarBlock>(TarBlock{static_cast<const char*>(buf), size, offset});
}

Result<std::optional<TarBlock>> TarGzReader::ReadBlockInto(char* out, size_t room) {
  Source& source = *source_;
  // What libarchive holds already is copied: it is inflated. So is all of
  // it where inflating straight into `out` does not pay.
  if (!pending_ && !directStarted_ &&
      (entryLeft_ < 0 || !source.gzip.straightPays() ||
       libPos_ < source.blockStart + static_cast<int64_t>(source.blockSize))) {
    auto block = ReadBlock();
    if (!block || !*block) return block;
    libPos_ += static_cast<int64_t>((*block)->size);
    pending_ = **block;
  }
  if (pending_) {
    const size_t n = std::min(room, pending_->size);
    std::memcpy(out, pending_->data, n);
    TarBlock got{out, n, pending_->offset};
    pending_->data += n;
    pending_->size -= n;
    pending_->offset += static_cast<int64_t>(n);
    if (pending_->size == 0) pending_.reset();
    entryPos_ = got.offset + static_cast<int64_t>(n);
    if (entryLeft_ >= 0) entryLeft_ -= static_cast<int64_t>(std::min<size_t>(n, static_cast<size_t>(entryLeft_)));
    return std::optional<TarBlock>(got);
  }
  if (entryLeft_ <= 0) return std::optional<TarBlock>();
  // The rest of the entry is inflated straight into `out`; libarchive skips
  // it. Its end comes from whole blocks, as a smaller file's does, so a
  // fault just past it (its member's checksum) is met while it is read; so
  // does all of a rest too short to pay for stopping the inflating thread.
  const bool end = entryLeft_ <= static_cast<int64_t>(kEntryEndBytes + kStraightAtLeast);
  size_t want = std::min(room, static_cast<size_t>(end ? entryLeft_ : entryLeft_ - kEntryEndBytes));
  const uint64_t capLeft = source.maxInflated - source.inflated;
  if (capLeft == 0) {
    source.overCap = Error("gzip: the package inflates to more than " + std::to_string(source.maxInflated) + " bytes");
    return *source.overCap;
  }
  want = static_cast<size_t>(std::min<uint64_t>(want, capLeft));
  source.KeepTail();  // while the block libarchive read is still there
  directStarted_ = true;
  Result<size_t> got = source.gzip.ReadInto(out, want, /*throughBlocks=*/end);
  if (!got) return got.error();
  if (*got == 0) return Error("Truncated tar archive");  // in libarchive's words
  source.TookDirect(out, *got);
  TarBlock block{out, *got, entryPos_};
  entryPos_ += static_cast<int64_t>(*got);
  entryLeft_ -= static_cast<int64_t>(*got);
  return std::optional<TarBlock>(block);
}

}  // namespace pellora::archive
