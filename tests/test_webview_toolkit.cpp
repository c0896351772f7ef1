// The toolkit as this machine has it: the symbol table resolves against the
// installed libraries, failures read as they should, and a missing display
// is an error rather than the end of the process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>

#include "launcher/webview/installed_libs.h"
#include "launcher/webview/linux_webview.h"
#include "launcher/webview/toolkit_loader.h"
#include "launcher/webview/toolkit_symbols.h"

namespace {

using namespace pellora;

TEST(Toolkit, EverySymbolOfTheTableResolvesAgainstTheInstalledLibraries) {
  const webview::InstalledLibs libs = webview::CheckForInstalledLibs();
  ASSERT_FALSE(libs.webkit.empty()) << "WebKitGTK runtime missing: run scripts/setup-deps";
  EXPECT_EQ(webview::ApiVersion(libs.javascriptCore, "libjavascriptcoregtk"),
            webview::ApiVersion(libs.webkit, "libwebkit2gtk"));
  webview::ToolkitLibraries handles;
  ASSERT_TRUE(webview::OpenToolkit(libs.webkit, libs.javascriptCore, handles).ok());
  ASSERT_TRUE(webview::ResolveToolkit(handles).ok());
#define EXPECT_RESOLVED(name, ret, params, lib, required) EXPECT_NE(toolkit::tk_##name, nullptr) << #name;
  PELLORA_TOOLKIT_SYMBOLS(EXPECT_RESOLVED)
#undef EXPECT_RESOLVED
}

TEST(Toolkit, OpenFailuresNameTheLibrary) {
  webview::ToolkitLibraries handles;
  Status s = webview::OpenToolkit("libwebkit2gtk-9.9.so.0", "", handles);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text().rfind("failed to load WebKit: libwebkit2gtk-9.9.so.0", 0), 0u) << s.error().text();
  EXPECT_TRUE(handles.gtk.IsOpen());  // GTK was opened before and stays open

  const webview::InstalledLibs libs = webview::CheckForInstalledLibs();
  s = webview::OpenToolkit(libs.webkit, "libjavascriptcoregtk-9.9.so.0", handles);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text().rfind("failed to load JavaScriptCore: ", 0), 0u) << s.error().text();
}

TEST(Toolkit, MissingRequiredSymbolIsNamed) {
  // The C library has none of the toolkit's symbols.
  webview::ToolkitLibraries libc;
  for (dynlib::Library* lib : {&libc.gtk, &libc.webkit}) {
    Result<dynlib::Library> opened = dynlib::Library::Open("libc.so.6");
    ASSERT_TRUE(opened.ok());
    *lib = std::move(*opened);
  }
  Status s = webview::ResolveToolkit(libc);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "failed to register gtk_init_check");
}

TEST(Toolkit, NoDisplayIsAnErrorNotAnAbort) {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  CustomerInfo record;
  auto view = NewWebView(record);
  Status s = view->Initialize();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "no graphical display available: set DISPLAY or WAYLAND_DISPLAY");
  // Without a web view the other operations only log.
  EXPECT_FALSE(view->BindFunction("getSystemOs", [](const ScriptMessage&) {}).ok());
  view->LoadURL("https://h/pellora");
  view->Eval("1");
  view->setTitle("t");
}

}  // namespace
