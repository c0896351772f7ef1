#include "launcher/webview/toolkit_preload.h"

#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "internal/dynlib/library.h"
#include "launcher/webview/installed_libs.h"

namespace pellora::webview {
namespace {

std::mutex g_mutex;
std::thread g_thread;
bool g_started = false;

// Loaded for the whole process, as Initialize loads it: its own open then
// finds the library in place.
bool LoadForGood(const std::string& file) {
  return dynlib::Library::Open(file, dynlib::Binding::Lazy, dynlib::Lifetime::Process).ok();
}

// The same choice and the same files, in the same order, as Initialize opens
// them; a file that does not load is left for Initialize to report.
void LoadAhead() {
  std::ostringstream silent;
  const InstalledLibs libs = CheckForInstalledLibs(LibraryDirectories(), silent);
  if (libs.webkit.empty()) return;
  if (!LoadForGood("libgtk-3.so.0")) return;
  if (!LoadForGood(libs.webkit)) return;
  if (!libs.javascriptCore.empty()) (void)LoadForGood(libs.javascriptCore);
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
