#include "internal/archive/targz_reader.h"

#include <archive.h>
#include <archive_entry.h>

namespace pellora::archive {
namespace {

// The fixed part of a gzip member header: magic, deflate, no reserved flags.
bool HasGzipHeader(const void* data, size_t size) {
  const auto* b = static_cast<const unsigned char*>(data);
  return size >= 10 && b[0] == 0x1f && b[1] == 0x8b && b[2] == 8 && (b[3] & 0xe0) == 0;
}

TarEntryKind KindOf(struct archive_entry* entry) {
  switch (archive_entry_filetype(entry)) {
    case AE_IFDIR:
      return TarEntryKind::Directory;
    case AE_IFREG:
      // A hard link with data is still a link, and a sparse map would let a
      // few bytes of archive claim a file of any length.
      if (archive_entry_hardlink(entry) != nullptr) return TarEntryKind::Other;
      if (archive_entry_sparse_count(entry) > 0) return TarEntryKind::Other;
      return TarEntryKind::File;
    default:
      return TarEntryKind::Other;
  }
}

}  // namespace

void TarGzReader::Closer::operator()(struct ::archive* a) const { archive_read_free(a); }

TarGzReader::~TarGzReader() = default;

Error TarGzReader::LastError(const char* fallback) const {
  const char* text = archive_error_string(a_.get());
  return Error(text && *text ? text : fallback);
}

Result<TarGzReader> TarGzReader::Open(const void* data, size_t size) {
  // Checked here, as libarchive would let anything else through its
  // pass-through filter.
  if (!HasGzipHeader(data, size)) return Error("gzip: invalid header");
  std::unique_ptr<struct ::archive, Closer> a(archive_read_new());
  if (!a) return Error("out of memory");
  if (archive_read_support_filter_gzip(a.get()) < ARCHIVE_WARN ||
      archive_read_support_format_tar(a.get()) != ARCHIVE_OK)
    return Error(archive_error_string(a.get()) ? archive_error_string(a.get()) : "no gzip support");
  return TarGzReader(std::move(a), data, size);
}

Result<std::optional<TarEntry>> TarGzReader::Next() {
  if (!opened_) {
    // Opening already inflates the start and looks for a tar header. The
    // whole buffer goes in as one block, read in place.
    if (archive_read_open_memory(a_.get(), data_, size_) != ARCHIVE_OK) return LastError("damaged tar archive");
    opened_ = true;
  }
  struct archive_entry* entry = nullptr;
  int rc = archive_read_next_header(a_.get(), &entry);
  if (rc == ARCHIVE_EOF) return std::optional<TarEntry>();
  // RETRY is a header with a bad checksum: retrying would scan the rest of
  // the archive for something that looks like a header, so it ends here.
  if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return LastError("damaged tar archive");
  TarEntry out;
  out.kind = KindOf(entry);
  const char* name = archive_entry_pathname(entry);
  if (name == nullptr) {
    name = archive_entry_pathname_utf8(entry);
    if (name == nullptr) out.kind = TarEntryKind::Other;
  }
  if (name) out.name = name;
  out.declaredSize = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
  return std::optional<TarEntry>(std::move(out));
}

Result<std::optional<TarBlock>> TarGzReader::ReadBlock() {
  const void* buf = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  int rc = archive_read_data_block(a_.get(), &buf, &size, &offset);
  if (rc == ARCHIVE_EOF) return std::optional<TarBlock>();
  if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return LastError("truncated tar archive");
  return std::optional<TarBlock>(TarBlock{static_cast<const char*>(buf), size, offset});
}

}  // namespace pellora::archive
