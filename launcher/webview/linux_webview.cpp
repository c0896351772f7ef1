// Set-up of the toolkit, the window and its web view; the window's own
// signals; running and quitting the main loop.
#include "launcher/webview/linux_webview.h"

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "launcher/webview/environment_proxy.h"
#include "launcher/webview/inspector_shortcut.h"
#include "launcher/webview/installed_libs.h"
#include "launcher/webview/page_storage.h"
#include "launcher/webview/toolkit_loader.h"
#include "launcher/webview/toolkit_preload.h"
#include "launcher/webview/window_icon.h"
#include "internal/logger/logger.h"

namespace pellora {

using namespace toolkit;

namespace {

// What to tell the customer when no WebKitGTK is installed: one console line
// naming the package to install on the common distributions; the installer
// script names the same packages.
constexpr std::string_view kToolkitInstallHint =
    "WebKitGTK is not installed. Install it with your system's package manager, then start Pellora again: "
    "libwebkit2gtk-4.1-0 (Debian, Ubuntu), webkit2gtk4.1 (Fedora), webkit2gtk-4.1 (Arch Linux), "
    "libwebkit2gtk-4_1-0 (openSUSE)";

constexpr int kTopLevelWindow = 0;
// WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER: no memory or disk cache.
constexpr int kCacheModelDocumentViewer = 0;
constexpr int kWidth = 400;
constexpr int kHeight = 600;

std::string Decimal(const void* p) { return std::to_string(reinterpret_cast<std::uintptr_t>(p)); }

// The engine's processes draw with the system's GL, whose shader cache would
// otherwise land in ~/.cache/mesa_shader_cache, beside the launcher's own
// cache folder and out of what uninstall removes. It goes into that folder
// (~/.cache/Pellora, where the engine keeps its cache); a folder the user
// chose stays. Set before the toolkit starts anything that reads it.
void KeepShaderCacheInOwnFolder() {
  if (const char* chosen = std::getenv("MESA_SHADER_CACHE_DIR"); chosen && *chosen) return;
  std::string base;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    base = std::string(home) + "/.cache";
  } else {
    return;
  }
  (void)::setenv("MESA_SHADER_CACHE_DIR", (base + "/Pellora").c_str(), 0);
}

}  // namespace

LinuxWebView::LinuxWebView(CustomerInfo& record)
    : customerInfo(&record),
      trap_([this] {
        if (inMainLoop_) tk_gtk_main_quit();
      }),
      strip_([this](const std::function<void()>& f) { trap_.Guard(f); }) {}

std::unique_ptr<WebViewInterface> NewWebView(CustomerInfo& record) {
  return std::make_unique<LinuxWebView>(record);
}

Status LinuxWebView::Initialize() {
  webview::WaitForToolkitPreload();
  const webview::InstalledLibs libs = webview::CheckForInstalledLibs();
  if (libs.webkit.empty()) {
    std::cout << kToolkitInstallHint << std::endl;
    logger::Error("No libs are present, quitting");
    return Error("required libraries not found: " + std::string(kToolkitInstallHint));
  }
  std::cout << "Found dynamic libs: " << libs.webkit << "\n";

  if (Status opened = webview::OpenToolkit(libs.webkit, libs.javascriptCore, libraries_); !opened) return opened;
  if (Status resolved = webview::ResolveToolkit(libraries_); !resolved) return resolved;
  KeepShaderCacheInOwnFolder();
  // Pages run in the engine's own processes; in this one JavaScriptCore only
  // holds the values that the page's messages carry. Without its compilers it
  // keeps megabytes of their code out of memory. Set before anything starts it.
  if (tk_jsc_options_set_boolean) (void)tk_jsc_options_set_boolean("useJIT", 0);

  // The toolkit sees no command-line options. The checking form reports a
  // missing display instead of ending the process.
  int argc = 0;
  char** argv = nullptr;
  // Before the toolkit starts: the window's class, which the menu entry's
  // StartupWMClass names, and its application id on Wayland.
  tk_g_set_prgname(webview::kWindowClass);
  if (!tk_gtk_init_check(&argc, &argv)) return Error("no graphical display available: set DISPLAY or WAYLAND_DISPLAY");

  GtkWidget* window = tk_gtk_window_new(kTopLevelWindow);
  if (!window) return Error("failed to create GTK window");
  std::cout << "Created GTK Window: " << Decimal(window) << "\n";
  tk_gtk_window_set_default_size(reinterpret_cast<GtkWindow*>(window), kWidth, kHeight);

  webview::ApplyEnvironmentProxy();
  // The join page's address carries the customer's token; with no cache the
  // web engine keeps it in no file.
  WebKitWebContext* context = webview::PageContext();
  if (context && tk_webkit_web_context_set_cache_model)
    tk_webkit_web_context_set_cache_model(context, kCacheModelDocumentViewer);
  GtkWidget* view = context && tk_webkit_web_view_new_with_context ? tk_webkit_web_view_new_with_context(context)
                                                                   : tk_webkit_web_view_new();
  if (!view) return Error("failed to create WebKit WebView");
  std::cout << "Created WebKit WebView: " << Decimal(view) << std::endl;

  Handle = reinterpret_cast<WebKitWebView*>(view);
  Window = window;

  WebKitSettings* settings = tk_webkit_web_view_get_settings(Handle);
  tk_webkit_settings_set_enable_developer_extras(settings, 0);
  // The engine would print each console line after the document's address,
  // which carries the customer's token; the launcher prints them itself.
  tk_webkit_settings_set_enable_write_console_messages_to_stdout(settings, 0);
  tk_webkit_settings_set_enable_javascript(settings, 1);
  if (tk_webkit_settings_set_enable_webgl) tk_webkit_settings_set_enable_webgl(settings, 1);
  if (tk_webkit_settings_set_enable_media_stream) tk_webkit_settings_set_enable_media_stream(settings, 1);

  // The page fills the window; while the strip shows, the page is that much
  // shorter, so the strip covers nothing of it.
  tk_gtk_container_add(reinterpret_cast<GtkContainer*>(Window), strip_.Wrap(view));
  tk_gtk_window_set_resizable(reinterpret_cast<GtkWindow*>(Window), 0);
  // The size bound both ways for window managers that read hints; for one
  // that fullscreens the window all the same, onWindowState restores it.
  GdkGeometry size{};
  size.min_width = size.max_width = kWidth;
  size.min_height = size.max_height = kHeight;
  tk_gtk_window_set_geometry_hints(reinterpret_cast<GtkWindow*>(Window), nullptr, &size,
                                   kGdkHintMinSize | kGdkHintMaxSize);
  webview::SetWindowIcon(reinterpret_cast<GtkWindow*>(Window));

  tk_g_signal_connect_data(Window, "destroy", reinterpret_cast<GCallback>(&LinuxWebView::onDestroy), this, nullptr, 0);
  tk_g_signal_connect_data(Window, "delete-event", reinterpret_cast<GCallback>(&LinuxWebView::onDeleteEvent), this,
                           nullptr, 0);
  tk_g_signal_connect_data(Handle, "context-menu", reinterpret_cast<GCallback>(&LinuxWebView::onContextMenu), this,
                           nullptr, 0);
  tk_g_signal_connect_data(Window, "window-state-event", reinterpret_cast<GCallback>(&LinuxWebView::onWindowState),
                           this, nullptr, 0);
  tk_g_signal_connect_data(Window, "focus-in-event", reinterpret_cast<GCallback>(&LinuxWebView::onFocusIn), this,
                           nullptr, 0);
  tk_g_signal_connect_data(Window, "key-press-event", reinterpret_cast<GCallback>(&LinuxWebView::onKeyPress), this,
                           nullptr, 0);
  LoadChangedSignal();
  connectLoadFailedHandler();
  connectDownloadRefusal();
  connectConsoleChannel();

  logger::Info("WebView initialized successfully");
  return {};
}

void LinuxWebView::SetHandler(Handler* h) { handler = h; }

void LinuxWebView::Run() {
  addPageScripts();
  pageTrust_.JoinPageRequested();
  tk_webkit_web_view_load_uri(Handle, url.c_str());
  tk_gtk_widget_show_all(Window);
  // A fault raised before the loop started must not leave it running.
  if (!trap_.faulted()) {
    inMainLoop_ = true;
    tk_gtk_main();
    inMainLoop_ = false;
  }
  trap_.RethrowIfFaulted();
}

void LinuxWebView::setTitle(const std::string& title) {
  if (!Handle) {
    logger::Error("WebView handle is not initialized");
    return;
  }
  tk_gtk_window_set_title(reinterpret_cast<GtkWindow*>(Window), title.c_str());
}

void LinuxWebView::onDestroy(GtkWidget*, gpointer data) {
  auto* host = static_cast<LinuxWebView*>(data);
  host->windowGone_ = true;
  host->trap_.Guard([&] {
    host->finishPresent(PresentOutcome::WindowClosed);
    if (host->inMainLoop_) tk_gtk_main_quit();
    logger::Info("Quiting");
  });
}

gboolean LinuxWebView::onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* host = static_cast<LinuxWebView*>(data);
  host->trap_.Guard([&] {
    // A window manager that leaves fullscreen without restoring the size the
    // window had would keep it at the screen's size, its close button off
    // screen; the fixed size is asked for again.
    if (event && (event->changed_mask & kGdkWindowStateFullscreen) &&
        !(event->new_window_state & kGdkWindowStateFullscreen)) {
      tk_gtk_window_resize(reinterpret_cast<GtkWindow*>(host->Window), kWidth, kHeight);
      logger::Info("Window left fullscreen: back to its fixed size");
    }
  });
  return 0;  // the toolkit handles the state change as usual
}

gboolean LinuxWebView::onContextMenu(WebKitWebView*, void*, void*, void*, gpointer) {
  return 1;  // no context menu, ever
}

gboolean LinuxWebView::onKeyPress(GtkWidget*, GdkEventKeyHead* event, gpointer data) {
  auto* host = static_cast<LinuxWebView*>(data);
  return host->trap_.Guard<gboolean>(0, [&]() -> gboolean {
    return event && webview::IsInspectorShortcut(event->keyval, event->state) ? 1 : 0;
  });
}

}  // namespace pellora
