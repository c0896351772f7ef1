#include "internal/systemlibs/system_libraries.h"

#include <dlfcn.h>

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

std::string LoaderError() {
  const char* e = ::dlerror();
  return e ? e : "unknown loader error";
}

// The first of `files` that loads. Handles stay open for the life of the
// process: the resolved pointers refer into the library.
Result<void*> OpenFirst(const Library& lib, const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    if (void* h = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
    // The file itself absent: try the next name. Anything else (a library it
    // needs is missing, a damaged file) is said as the loader says it.
    const std::string cause = LoaderError();
    if (cause.rfind(file + ": cannot open shared object file", 0) != 0) {
      return Error(file + " cannot be loaded (" + cause + "); reinstall " + lib.name +
                   " with your system's package manager: " + lib.packages);
    }
  }
  return Error(std::string(lib.name) + " is not installed; install it with your system's package manager: " +
               lib.packages);
}

template <typename Function>
Status Resolve(const Library& lib, void* handle, const char* symbol, Function*& out) {
  out = reinterpret_cast<Function*>(::dlsym(handle, symbol));
  if (out) return {};
  return Error(std::string("the installed ") + lib.name + " has no " + symbol + "; install a current " +
               lib.name + " with your system's package manager: " + lib.packages);
}

}  // namespace

const std::vector<std::string>& CurlFiles() {
  static const std::vector<std::string> files{"libcurl.so.4", "libcurl-gnutls.so.4"};
  return files;
}

const std::vector<std::string>& ArchiveFiles() {
  static const std::vector<std::string> files{"libarchive.so.13"};
  return files;
}

Status OpenCurl(const std::vector<std::string>& files) {
  Result<void*> handle = OpenFirst(kCurl, files);
  if (!handle) return handle.error();
  // Resolved into a copy first, so a failure leaves the table as it was.
#define PELLORA_CURL_FOUND(name, ret, params) ret(*dl_##name) params = nullptr;
  struct { PELLORA_CURL_SYMBOLS(PELLORA_CURL_FOUND) } found;
#undef PELLORA_CURL_FOUND
#define PELLORA_CURL_RESOLVE(name, ret, params) \
  if (Status s = Resolve(kCurl, *handle, #name, found.dl_##name); !s) return s;
  PELLORA_CURL_SYMBOLS(PELLORA_CURL_RESOLVE)
#undef PELLORA_CURL_RESOLVE
#define PELLORA_CURL_SET(name, ret, params) dl_##name = found.dl_##name;
  PELLORA_CURL_SYMBOLS(PELLORA_CURL_SET)
#undef PELLORA_CURL_SET
  return {};
}

Status OpenArchive(const std::vector<std::string>& files) {
  Result<void*> handle = OpenFirst(kArchive, files);
  if (!handle) return handle.error();
#define PELLORA_ARCHIVE_FOUND(name, ret, params) ret(*dl_##name) params = nullptr;
  struct { PELLORA_ARCHIVE_SYMBOLS(PELLORA_ARCHIVE_FOUND) } found;
#undef PELLORA_ARCHIVE_FOUND
#define PELLORA_ARCHIVE_RESOLVE(name, ret, params) \
  if (Status s = Resolve(kArchive, *handle, #name, found.dl_##name); !s) return s;
  PELLORA_ARCHIVE_SYMBOLS(PELLORA_ARCHIVE_RESOLVE)
#undef PELLORA_ARCHIVE_RESOLVE
#define PELLORA_ARCHIVE_SET(name, ret, params) dl_##name = found.dl_##name;
  PELLORA_ARCHIVE_SYMBOLS(PELLORA_ARCHIVE_SET)
#undef PELLORA_ARCHIVE_SET
  return {};
}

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
