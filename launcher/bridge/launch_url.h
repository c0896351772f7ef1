#pragma once
// Opening the page's report-abuse link in the desktop's browser.
#include <string>

#include "internal/result/result.h"

namespace pellora::bridge {

// Only absolute http and https addresses with a host are opened; anything
// else (file:, javascript:, a local path, an option-like "-..." text, control
// characters) is refused, since the page's text becomes a program argument.
Status CheckLaunchableUrl(const std::string& address);

// Starts "xdg-open", or else the first browser of a fixed list found on the
// search path, with the address as its only argument: no shell, a new
// session, standard streams on the null device, not waited for. Fails with
// "no supported browser found (xdg-open, firefox, chrome, etc.)" when none
// is found.
Status LaunchUrl(const std::string& address);

}  // namespace pellora::bridge
