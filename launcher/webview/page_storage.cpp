#include "launcher/webview/page_storage.h"

#include <sys/statvfs.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "internal/logger/logger.h"

namespace pellora::webview {
namespace {

using namespace toolkit;

// Where the engine keeps its files by default: $XDG_DATA_HOME and
// $XDG_CACHE_HOME, or their places under HOME, with the program's name.
std::string EngineDir(const char* variable, const char* underHome) {
  const char* set = std::getenv(variable);
  if (set && set[0] == '/') return std::string(set) + "/Pellora";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/" + underHome + "/Pellora";
}

// The size of the volume that holds `path`, or of its nearest existing folder.
std::uint64_t VolumeCapacity(std::filesystem::path path) {
  for (;;) {
    struct statvfs vfs {};
    if (::statvfs(path.c_str(), &vfs) == 0) return std::uint64_t{vfs.f_blocks} * vfs.f_frsize;
    if (!path.has_relative_path()) return 0;
    path = path.parent_path();
  }
}

// The storage-ratio properties came with WebKitGTK 2.42.
bool CanBoundStorage() {
  if (!tk_webkit_get_major_version || !tk_webkit_get_minor_version || !tk_webkit_website_data_manager_new ||
      !tk_webkit_web_context_new_with_website_data_manager || !tk_g_object_unref)
    return false;
  const guint major = tk_webkit_get_major_version();
  return major > 2 || (major == 2 && tk_webkit_get_minor_version() >= 42);
}

WebKitWebContext* MakeContext() {
  if (!CanBoundStorage()) {
    logger::Warn("Page storage is not bounded: this WebKitGTK is older than 2.42");
    return tk_webkit_web_context_get_default ? tk_webkit_web_context_get_default() : nullptr;
  }
  const std::string data = EngineDir("XDG_DATA_HOME", ".local/share");
  const std::string cache = EngineDir("XDG_CACHE_HOME", ".cache");
  const double ratio = PageStorageRatio(VolumeCapacity(data));
  WebKitWebsiteDataManager* manager =
      tk_webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(),
                                         "origin-storage-ratio", ratio, "total-storage-ratio", ratio, nullptr);
  if (!manager) {
    logger::Warn("Page storage is not bounded: the web engine refused its settings");
    return tk_webkit_web_context_get_default ? tk_webkit_web_context_get_default() : nullptr;
  }
  WebKitWebContext* context = tk_webkit_web_context_new_with_website_data_manager(manager);
  tk_g_object_unref(manager);  // the context keeps its own reference
  logger::Info("Page storage bounded to " + std::to_string(kPageStorageBytes >> 20) + " MiB");
  return context;
}

}  // namespace

double PageStorageRatio(std::uint64_t capacity) {
  if (capacity == 0) return 0.0;
  const double pages = static_cast<double>(kPageStorageBytes) * kPageShareOfStorage;
  return pages >= static_cast<double>(capacity) ? 1.0 : pages / static_cast<double>(capacity);
}

WebKitWebContext* PageContext() {
  static WebKitWebContext* const context = MakeContext();  // lives as long as the process
  return context;
}

}  // namespace pellora::webview
