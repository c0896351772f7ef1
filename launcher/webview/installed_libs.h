#pragma once
// Finding the installed WebKitGTK and JavaScriptCore library files.
//
// Accepted programming interfaces: WebKit2GTK 4.1 (libwebkit2gtk-4.1.so.0 with
// libjavascriptcoregtk-4.1.so.0) and WebKit2GTK 4.0 (libwebkit2gtk-4.0.so.37
// with libjavascriptcoregtk-4.0.so.18). The JavaScriptCore file chosen always
// has the API version of the WebKitGTK file chosen; opening a JavaScriptCore
// of the other version would put two engines in one process.
#include <ostream>
#include <string>
#include <vector>

namespace pellora::webview {

struct InstalledLibs {
  std::string webkit;          // file name only, "" when none was found
  std::string javascriptCore;  // file name only, "" when none matched
};

// The fixed search directories, in search order.
const std::vector<std::string>& LibraryDirectories();

// Looks in each directory, in order, for "libwebkit2gtk*.so*" and then
// "libjavascriptcoregtk*.so*", printing "Found %d matches:" and one
// " → [ part part ...]" line per match to `out`; a directory reached by an
// earlier name (a link) is skipped. The last match wins: the last
// directory with a match, within it the greatest name in byte order (so 4.1
// over 4.0 and a longer version over its prefix). The JavaScriptCore name is
// the last match whose API version ("-4.1", "-4.0") equals the WebKitGTK one.
InstalledLibs CheckForInstalledLibs(const std::vector<std::string>& directories, std::ostream& out);

// The product's check: the fixed directories, printed on standard output.
InstalledLibs CheckForInstalledLibs();

// "-4.1" for "libwebkit2gtk-4.1.so.0": the text between `prefix` and ".so".
std::string ApiVersion(const std::string& fileName, const std::string& prefix);

}  // namespace pellora::webview
