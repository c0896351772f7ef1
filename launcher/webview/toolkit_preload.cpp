#include "launcher/webview/toolkit_preload.h"

#include <dlfcn.h>

#include <mutex>
#include <sstream>
#include <thread>

#include "launcher/webview/installed_libs.h"

namespace pellora::webview {
namespace {

std::mutex g_mutex;
std::thread g_thread;
bool g_started = false;

// The same choice and the same files, in the same order, as Initialize opens
// them; a file that does not load is left for Initialize to report.
void LoadAhead() {
  std::ostringstream silent;
  const InstalledLibs libs = CheckForInstalledLibs(LibraryDirectories(), silent);
  if (libs.webkit.empty()) return;
  if (!::dlopen("libgtk-3.so.0", RTLD_LAZY)) return;
  if (!::dlopen(libs.webkit.c_str(), RTLD_LAZY)) return;
  if (!libs.javascriptCore.empty()) (void)::dlopen(libs.javascriptCore.c_str(), RTLD_LAZY);
}

}  // namespace

void StartToolkitPreload() {
  std::lock_guard lock(g_mutex);
  if (g_started) return;
  g_started = true;
  g_thread = std::thread(LoadAhead);
}

void WaitForToolkitPreload() {
  std::lock_guard lock(g_mutex);
  if (g_thread.joinable()) g_thread.join();
}

}  // namespace pellora::webview
