#pragma once
// The key that would open the web inspector never reaches the page.

namespace pellora::webview {

// GDK modifier bits and key values the key handler looks at.
constexpr unsigned kShiftMask = 1u << 0;
constexpr unsigned kControlMask = 1u << 2;
constexpr unsigned kKeyUpperI = 0x49;
constexpr unsigned kKeyLowerI = 0x69;

// True for Control+Shift+I (key value I or i), whatever other modifiers are held.
constexpr bool IsInspectorShortcut(unsigned keyval, unsigned state) {
  const unsigned both = kControlMask | kShiftMask;
  return (keyval == kKeyUpperI || keyval == kKeyLowerI) && (state & both) == both;
}

}  // namespace pellora::webview
