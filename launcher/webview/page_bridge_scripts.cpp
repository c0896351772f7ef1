#include "launcher/webview/page_bridge_scripts.h"

#include "internal/json/json_text.h"

namespace pellora::webview {
namespace {

// Events on the top window, from the page's world to the launcher's. A frame
// of another origin cannot dispatch events on that window.
constexpr const char* kCallEvent = "pellora-bridge-call";
constexpr const char* kConsoleEvent = "pellora-bridge-console";

std::string NamesArray(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ',';
    json::AppendQuoted(out, names[i]);
  }
  return out + "]";
}

std::string Replace(std::string text, const std::string& marker, const std::string& value) {
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size()))
    text.replace(at, marker.size(), value);
  return text;
}

}  // namespace

std::string PageHandlersScript(const std::vector<std::string>& names) {
  // Everything the entries use is taken before any page script runs.
  static const std::string kScript = R"JS((function () {
  'use strict';
  var dispatch = EventTarget.prototype.dispatchEvent, Custom = CustomEvent, stringify = JSON.stringify;
  var win = window, names = @NAMES@, handlers = {};
  names.forEach(function (name) {
    handlers[name] = Object.freeze({ postMessage: function (value) {
      var call = stringify([name, typeof value === 'string' ? value : null]);
      dispatch.call(win, new Custom(@EVENT@, { detail: call }));
    } });
  });
  Object.defineProperty(window, 'webkit', {
    value: Object.freeze({ messageHandlers: Object.freeze(handlers) }), enumerable: false, writable: true,
    configurable: true
  });
})();)JS";
  return Replace(Replace(kScript, "@NAMES@", NamesArray(names)), "@EVENT@", json::Quoted(kCallEvent));
}

std::string BridgeRelayScript(const std::vector<std::string>& names) {
  static const std::string kScript = R"JS((function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers, names = @NAMES@;
  if (!handlers) return;
  window.addEventListener(@EVENT@, function (event) {
    if (typeof event.detail !== 'string') return;
    var call;
    try { call = JSON.parse(event.detail); } catch (e) { return; }
    if (!Array.isArray(call) || names.indexOf(call[0]) < 0) return;
    handlers[call[0]].postMessage(typeof call[1] === 'string' ? call[1] : null);
  });
})();)JS";
  return Replace(Replace(kScript, "@NAMES@", NamesArray(names)), "@EVENT@", json::Quoted(kCallEvent));
}

std::string ConsoleCaptureScript() {
  static const std::string kScript = R"JS((function () {
  'use strict';
  var dispatch = EventTarget.prototype.dispatchEvent, Custom = CustomEvent, stringify = JSON.stringify;
  var win = window, String_ = String;
  function text(value) {
    try {
      if (value instanceof Error) return String_(value);
      if (value !== null && typeof value === 'object') return stringify(value);
      return String_(value);
    } catch (e) { return '[value]'; }
  }
  function send(level, message, source, line, column) {
    var entry = stringify({ level: level, text: message, source: String_(source || win.location.href),
                            line: +line || 0, column: +column || 0 });
    dispatch.call(win, new Custom(@EVENT@, { detail: entry }));
  }
  // The caller's place: the third line of the stack (this function, the
  // console wrapper, the caller).
  function caller() {
    var lines = String_(new Error().stack || '').split('\n');
    var m = /^(?:.*@)?(.*):(\d+):(\d+)$/.exec(lines[2] || '');
    return m ? [m[1], m[2], m[3]] : [win.location.href, 0, 0];
  }
  ['log', 'info', 'warn', 'error', 'debug'].forEach(function (level) {
    var original = console[level];
    console[level] = function () {
      var parts = [];
      for (var i = 0; i < arguments.length; ++i) parts.push(text(arguments[i]));
      var at = caller();
      send(level.toUpperCase(), parts.join(' '), at[0], at[1], at[2]);
      if (original) return original.apply(console, arguments);
    };
  });
  win.addEventListener('error', function (event) {
    send('JS ERROR', event.message, event.filename, event.lineno, event.colno);
  });
  win.addEventListener('unhandledrejection', function (event) {
    send('JS ERROR', 'Unhandled Promise Rejection: ' + text(event.reason), '', 0, 0);
  });
})();)JS";
  return Replace(kScript, "@EVENT@", json::Quoted(kConsoleEvent));
}

std::string ConsoleRelayScript() {
  static const std::string kScript = R"JS((function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers || !handlers[@NAME@]) return;
  window.addEventListener(@EVENT@, function (event) {
    if (typeof event.detail === 'string') handlers[@NAME@].postMessage(event.detail);
  });
})();)JS";
  return Replace(Replace(kScript, "@NAME@", json::Quoted(kConsoleName)), "@EVENT@", json::Quoted(kConsoleEvent));
}

}  // namespace pellora::webview
