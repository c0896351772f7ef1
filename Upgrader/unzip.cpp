#include "Upgrader/unzip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>

#include "Upgrader/confined_dir.h"
#include "Upgrader/file_ops.h"
#include "Upgrader/package_key.h"
#include "Upgrader/path_text.h"
#include "internal/files/make_dirs.h"
#include "internal/result/os_error.h"
#include "internal/logger/logger.h"

namespace pellora::upgrader {
namespace {

constexpr uint64_t kEarlyWriteOut = 64 * 1024;

UnzipResult Failed(UnzipResult r, Error e, const char* status) {
  r.err = std::move(e);
  r.status = status;
  return r;
}

Status WriteAll(int fd, const char* data, size_t size, const std::string& shown) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return OsError("write", shown, errno);
    data += n;
    size -= size_t(n);
  }
  return {};
}

// What a package must never replace in the application directory: the
// logs (the run's own among them) and the customer's sealed configuration
// with the copy set aside when it could not be read. Null for other names.
const char* ReservedFor(const std::string& relative) {
  const std::string top = relative.substr(0, relative.find('/'));
  if (top == "Logs") return "the logs";
  if (top == "conf" || top == "conf.bad") return "the configuration";
  return nullptr;
}

// Copies the entry's data, taking each block from `left` before it is
// written; `scanner`, when given, sees every byte written.
Status CopyEntry(archive::ZipEntryReader& reader, int fd, const std::string& shown, uint64_t& left,
                 uint64_t maxBytes, KeyIdScanner* scanner) {
  for (;;) {
    auto block = reader.ReadBlock();
    if (!block) return block.error();
    if (!*block) return {};
    if ((*block)->size() > left)
      return Error("write " + shown + ": the package unpacks to more than " + std::to_string(maxBytes) + " bytes");
    left -= (*block)->size();
    if (scanner) scanner->Feed(**block);
    if (Status s = WriteAll(fd, (*block)->data(), (*block)->size(), shown); !s.ok()) return s;
  }
}

}  // namespace

UnzipResult Unzip(const archive::ZipArchive& zip, const std::string& dest, const UnzipOptions& options) {
  UnzipResult result;
  const std::string root = CleanPath(dest);
  Result<PackagePlan> plan = PlanPackage(zip, options.folder, options.maxBytes);
  if (!plan) {
    logger::Error("Package refused: " + plan.error().text());
    return Failed(std::move(result), plan.error(), kErrorUnzipping);
  }
  if (Status made = files::MakeDirs(root, 0777); !made.ok()) {
    logger::Error("Error making Dir " + root + ": " + made.error().text());
    return Failed(std::move(result), made.error(), kErrorUnzipping);
  }
  UniqueFd rootFd(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!rootFd.valid()) {
    Error e = OsError("open", root, errno);
    logger::Error("Error making Dir " + root + ": " + e.text());
    return Failed(std::move(result), e, kErrorUnzipping);
  }

  DirsBeneath dirs(rootFd.get());
  // The plan checked what the entries claim; this counts what they hold.
  uint64_t left = options.maxBytes;
  std::optional<KeyIdScanner> scanner;

  const std::vector<archive::ZipEntry>& entries = zip.entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    const archive::ZipEntry& entry = entries[i];
    Result<archive::ZipEntryReader> reader = zip.OpenEntry(i);
    if (!reader) {
      logger::Error("Error opening file: " + reader.error().text());
      return Failed(std::move(result), reader.error(), kErrorUnzipping);
    }

    if (!(*plan)[i]) continue;
    const std::string& relative = *(*plan)[i];
    if (const char* reserved = ReservedFor(relative)) {
      logger::Warn("Skipping package entry " + entry.name + ": the name is reserved for " + reserved);
      continue;
    }
    const std::string path = JoinPath(root, relative);
    result.names.push_back(path);

    if (entry.isDirectory) {
      (void)dirs.Open(relative, path);
      continue;
    }

    const size_t slash = relative.rfind('/');
    const std::string parentRel = slash == std::string::npos ? "" : relative.substr(0, slash);
    const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    const std::string parent = parentRel.empty() ? root : JoinPath(root, parentRel);
    Result<int> dir = dirs.Open(parentRel, parent);
    if (!dir) {
      logger::Error("Error making Dir " + parent + ": " + dir.error().text());
      return Failed(std::move(result), dir.error(), kErrorUnzipping);
    }
    // Created with execute added: the kernel applies the umask to both.
    Result<UniqueFd> file = CreateFileIn(*dir, name, (entry.permissions & 0777) | 0111, path);
    if (!file) {
      logger::Error("Error opening file " + path + ": " + file.error().text());
      return Failed(std::move(result), file.error(), kErrorUnzipping);
    }
    const bool keyed = !options.keyedProgram.empty() && relative == options.keyedProgram;
    if (keyed) scanner.emplace();
    Status copied = CopyEntry(*reader, file->get(), path, left, options.maxBytes, keyed ? &*scanner : nullptr);
    if (keyed) result.keyIds = scanner->Finish();
    // Start writing a large file out now, so that making the tree durable
    // before it is swapped in has little left to wait for. Small files wait
    // for that one flush: written out one by one, each would be a disk
    // request of its own.
    if (copied.ok() && entry.uncompressedSize >= kEarlyWriteOut)
      (void)sync_file_range(file->get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    if (copied.ok() && close(file->release()) != 0) copied = OsError("close", path, errno);
    if (!copied.ok()) {
      logger::Error("Error copying file: " + copied.error().text());
      return Failed(std::move(result), copied.error(), kErrorUnzipping);
    }
  }
  result.status = kErrorSuccess;
  return result;
}

UnzipResult Unzip(const std::string& src, const std::string& dest) {
  Result<archive::ZipArchive> zip = archive::ZipArchive::Open(src);
  if (!zip) {
    logger::Error("Error reading zip: " + zip.error().text());
    UnzipResult r;
    r.err = zip.error();
    r.status = kErrorOpeningZip;
    return r;
  }
  return Unzip(*zip, dest);
}

}  // namespace pellora::upgrader
