#pragma once
// Loading the toolkit's library files ahead, on a thread of its own, while
// the start-up checks run, so that the loader's work (tens of milliseconds
// for WebKitGTK and what it needs) overlaps them. Only files are opened here:
// nothing of the toolkit is called, nothing is printed or logged.
// LinuxWebView::Initialize still does its own check and opening, in its own
// order and with its own lines, and finds the libraries already loaded.
namespace pellora::webview {

// Starts the loading; a second call does nothing.
void StartToolkitPreload();

// Returns once the loading started above has ended (at once without it).
void WaitForToolkitPreload();

}  // namespace pellora::webview
