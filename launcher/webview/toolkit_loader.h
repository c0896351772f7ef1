#pragma once
// Opening the toolkit libraries and resolving the symbol table.
#include <string>

#include "internal/result/result.h"

namespace pellora::webview {

struct ToolkitHandles {
  void* gtk = nullptr;
  void* webkit = nullptr;
};

// Opens "libgtk-3.so.0", the WebKitGTK file and the JavaScriptCore file (the
// empty name opens the program itself, whose search still reaches what
// WebKitGTK brought in) with lazy binding. Logs and fails as
// "failed to load GTK: <loader error>" and likewise for WebKit and
// JavaScriptCore. Handles opened before a failure stay open: the process
// keeps its libraries for its whole life.
Status OpenToolkit(const std::string& webkitName, const std::string& jscName, ToolkitHandles& handles);

// Fills every tk_ pointer of the symbol table, in table order. A required
// symbol that is missing fails with "failed to register <symbol>".
Status ResolveToolkit(const ToolkitHandles& handles);

}  // namespace pellora::webview
