#include "internal/systemlibs/system_libraries.h"

#include <span>
#include <string_view>

#include "internal/dynlib/library.h"
#include "internal/dynlib/symbol_table.h"
#include "internal/systemlibs/archive_symbols.h"
#include "internal/systemlibs/curl_symbols.h"

namespace pellora::systemlibs {
namespace {

// What the messages say about one library.
struct Library {
  const char* name;      // as the customer knows it
  const char* packages;  // per distribution
};

constexpr Library kCurl{"libcurl",
                        "libcurl4 or libcurl4t64 (Debian, Ubuntu), libcurl (Fedora), curl (Arch Linux), "
                        "libcurl4 (openSUSE)"};
constexpr Library kArchive{"libarchive",
                           "libarchive13 or libarchive13t64 (Debian, Ubuntu), libarchive (Fedora, Arch Linux), "
                           "libarchive13 (openSUSE)"};

// The first of `files` that loads. The library stays loaded for the life of
// the process: the table's pointers refer into it.
Result<dynlib::Library> OpenFirst(const Library& lib, const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    Result<dynlib::Library> opened = dynlib::Library::Open(file, dynlib::Binding::Now, dynlib::Lifetime::Process);
    if (opened) return opened;
    // The file itself absent: try the next name. Anything else (a library it
    // needs is missing, a damaged file) is said as the loader says it.
    if (opened.error().code() != ErrorCode::NotFound) {
      return Error(file + " cannot be loaded (" + opened.error().text() + "); reinstall " + lib.name +
                   " with your system's package manager: " + lib.packages);
    }
  }
  return Error(std::string(lib.name) + " is not installed; install it with your system's package manager: " +
               lib.packages);
}

// Opens the first of `files` and resolves `table` from it, all or nothing.
Status OpenTable(const Library& lib, const std::vector<std::string>& files, std::span<const dynlib::Symbol> table) {
  Result<dynlib::Library> handle = OpenFirst(lib, files);
  if (!handle) return handle.error();
  return dynlib::ResolveTable({&*handle}, table, [&lib](std::string_view symbol, const dynlib::Library&) {
    return Error(std::string("the installed ") + lib.name + " has no " + std::string(symbol) + "; install a current " +
                 lib.name + " with your system's package manager: " + lib.packages);
  });
}

#define PELLORA_CURL_ENTRY(name, ret, params) PELLORA_DYNLIB_SYMBOL(name, dl_##name, ret, params, true, 0)
constexpr dynlib::Symbol kCurlTable[] = {PELLORA_CURL_SYMBOLS(PELLORA_CURL_ENTRY)};
#undef PELLORA_CURL_ENTRY
#define PELLORA_ARCHIVE_ENTRY(name, ret, params) PELLORA_DYNLIB_SYMBOL(name, dl_##name, ret, params, true, 0)
constexpr dynlib::Symbol kArchiveTable[] = {PELLORA_ARCHIVE_SYMBOLS(PELLORA_ARCHIVE_ENTRY)};
#undef PELLORA_ARCHIVE_ENTRY

}  // namespace

const std::vector<std::string>& CurlFiles() {
  static const std::vector<std::string> files{"libcurl.so.4", "libcurl-gnutls.so.4"};
  return files;
}

const std::vector<std::string>& ArchiveFiles() {
  static const std::vector<std::string> files{"libarchive.so.13"};
  return files;
}

Status OpenCurl(const std::vector<std::string>& files) { return OpenTable(kCurl, files, kCurlTable); }

Status OpenArchive(const std::vector<std::string>& files) { return OpenTable(kArchive, files, kArchiveTable); }

Status LoadCurl() {
  // Thread-safe once: the first caller opens, the others wait for it.
  static const Status loaded = OpenCurl(CurlFiles());
  return loaded;
}

Status LoadArchive() {
  static const Status loaded = OpenArchive(ArchiveFiles());
  return loaded;
}

Status LoadSystemLibraries() {
  if (Status s = LoadCurl(); !s) return s;
  return LoadArchive();
}

}  // namespace pellora::systemlibs
