#include "launcher/webview/toolkit_loader.h"

#include <cstddef>
#include <string_view>

#include "internal/dynlib/symbol_table.h"
#include "launcher/webview/toolkit_symbols.h"
#include "internal/logger/logger.h"

namespace pellora::webview {
namespace {

using namespace toolkit;

// One library open with its two failure texts.
Status Open(const std::string& name, const char* what, dynlib::Library& into) {
  Result<dynlib::Library> opened = dynlib::Library::Open(name, dynlib::Binding::Lazy, dynlib::Lifetime::Process);
  if (!opened) {
    const std::string& cause = opened.error().text();
    logger::Error(std::string("Failed to load ") + what + ": " + cause);
    return Error(std::string("failed to load ") + what + ": " + cause);
  }
  into = std::move(*opened);
  return {};
}

// The table's library column as an index into ResolveToolkit's libraries.
constexpr std::size_t From(Library lib) { return lib == Library::Gtk ? 0 : 1; }

#define PELLORA_TOOLKIT_ENTRY(name, ret, params, lib, required) \
  PELLORA_DYNLIB_SYMBOL(name, tk_##name, ret, params, required, From(Library::lib))
constexpr dynlib::Symbol kTable[] = {PELLORA_TOOLKIT_SYMBOLS(PELLORA_TOOLKIT_ENTRY)};
#undef PELLORA_TOOLKIT_ENTRY

}  // namespace

Status OpenToolkit(const std::string& webkitName, const std::string& jscName, ToolkitLibraries& libs) {
  if (auto s = Open("libgtk-3.so.0", "GTK", libs.gtk); !s) return s;
  if (auto s = Open(webkitName, "WebKit", libs.webkit); !s) return s;
  // Only opened so that its symbols are there for WebKitGTK's.
  return Open(jscName, "JavaScriptCore", libs.javascriptCore);
}

Status ResolveToolkit(const ToolkitLibraries& libs) {
  return dynlib::ResolveTable({&libs.gtk, &libs.webkit}, kTable, [](std::string_view symbol, const dynlib::Library&) {
    return Error("failed to register " + std::string(symbol));
  });
}

}  // namespace pellora::webview
