/*
 * Opens the toolkit libraries with dlopen, then looks up each entry of the symbol table with dlsym
 * and stores it in its typed tk_ pointer. ToolkitHandles carries the result of the first step into
 * the second, so OpenToolkit has to succeed before ResolveToolkit is called. Failures come back as
 * a Status, and the first one ends the step.
 */
#include "launcher/webview/toolkit_loader.h"

#include <dlfcn.h>

#include "launcher/webview/toolkit_symbols.h"
#include "logger/logger.h"

namespace pellora::webview {
namespace {

std::string LoaderError() {
  const char* e = ::dlerror();
  return e ? e : "unknown loader error";
}

// One library open with its two failure texts.
Status Open(const std::string& name, const char* what, void** handle) {
  void* h = ::dlopen(name.empty() ? nullptr : name.c_str(), RTLD_LAZY);
  if (!h) {
    // Kept in a variable because dlerror forgets an error once it has returned it, and both texts
    // below need it.
    const std::string cause = LoaderError();
    logger::Error(std::string("Failed to load ") + what + ": " + cause);
    return Error(std::string("failed to load ") + what + ": " + cause);
  }
  if (handle) *handle = h;
  return {};
}

}  // namespace

Status OpenToolkit(const std::string& webkitName, const std::string& jscName, ToolkitHandles& handles) {
  if (auto s = Open("libgtk-3.so.0", "GTK", &handles.gtk); !s) return s;
  if (auto s = Open(webkitName, "WebKit", &handles.webkit); !s) return s;
  // Only opened so that its symbols are there; the handle is not needed.
  return Open(jscName, "JavaScriptCore", nullptr);
}

Status ResolveToolkit(const ToolkitHandles& handles) {
  using namespace toolkit;
  auto handleFor = [&](Library lib) { return lib == Library::Gtk ? handles.gtk : handles.webkit; };
// A missing optional symbol leaves its pointer null, so code using one must test it before the
// call.
#define PELLORA_TOOLKIT_RESOLVE(name, ret, params, lib, required)                  \
  {                                                                                 \
    void* p = ::dlsym(handleFor(Library::lib), #name);                              \
    if (!p && (required)) return Error("failed to register " #name);                \
    tk_##name = reinterpret_cast<ret(*) params>(p);                                 \
  }
  PELLORA_TOOLKIT_SYMBOLS(PELLORA_TOOLKIT_RESOLVE)
#undef PELLORA_TOOLKIT_RESOLVE
  return {};
}

}  // namespace pellora::webview
