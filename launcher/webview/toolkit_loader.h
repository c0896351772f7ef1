#pragma once
// Opening the toolkit libraries and resolving the symbol table.
#include <string>

#include "internal/dynlib/library.h"
#include "internal/result/result.h"

namespace pellora::webview {

// The toolkit's libraries, owned. They stay loaded for the whole process
// once opened, as the symbol table points into them for good.
struct ToolkitLibraries {
  dynlib::Library gtk;
  dynlib::Library webkit;
  dynlib::Library javascriptCore;
};

// Opens "libgtk-3.so.0", the WebKitGTK file and the JavaScriptCore file (the
// empty name opens the program itself, whose search still reaches what
// WebKitGTK brought in) with lazy binding. Logs and fails as
// "failed to load GTK: <loader error>" and likewise for WebKit and
// JavaScriptCore; what was opened before a failure stays in `libs`.
Status OpenToolkit(const std::string& webkitName, const std::string& jscName, ToolkitLibraries& libs);

// Fills every tk_ pointer of the symbol table from `libs`, or none of them:
// a required symbol that is missing fails with "failed to register
// <symbol>" (the first in table order) and leaves the table as it was.
Status ResolveToolkit(const ToolkitLibraries& libs);

}  // namespace pellora::webview
