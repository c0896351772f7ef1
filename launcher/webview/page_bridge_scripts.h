#pragma once
// The scripts that carry the page's calls to the launcher.
//
// The script functions are registered in a script world of the launcher's
// own, which no page script can enter. A script of that world, injected into
// the top frame only, takes the calls that the join page makes through
// window.webkit.messageHandlers (provided in the page's world by a second
// script, again in the top frame only) and posts them on. A frame inside the
// page, of whatever origin, has neither script, so it reaches no function.
//
// The page's console and its uncaught errors take the same way from every
// frame, to one name that only prints them on standard output.
#include <string>
#include <vector>

namespace pellora::webview {

// The launcher's script world.
inline constexpr const char* kBridgeWorld = "pellora-bridge";
// The name, in that world, that receives the page's console lines.
inline constexpr const char* kConsoleName = "pelloraConsole";

// WebKitUserContentInjectedFrames and WebKitUserScriptInjectionTime.
inline constexpr int kAllFrames = 0;
inline constexpr int kTopFrame = 1;
inline constexpr int kAtDocumentStart = 0;

// For the page's world, top frame: window.webkit.messageHandlers with one
// entry for each of `names`, whose postMessage hands the call to the
// launcher's world (the value when it is a string, else null, as the
// launcher reads no other value).
std::string PageHandlersScript(const std::vector<std::string>& names);

// For the launcher's world, top frame: posts each call of those entries to
// the script function of its name.
std::string BridgeRelayScript(const std::vector<std::string>& names);

// For the page's world, every frame: console.log, info, warn, error and
// debug, uncaught errors and unhandled promise rejections (level
// "JS ERROR"), each handed to the launcher's world as one JSON text
// {"level","text","source","line","column"}.
std::string ConsoleCaptureScript();

// For the launcher's world, every frame: posts those texts to kConsoleName.
std::string ConsoleRelayScript();

}  // namespace pellora::webview
