/*
 * Passes text through std::cout's unformatted write, so embedded null bytes go out too.
 */
#include "launcher/session/console_line.h"

#include <iostream>

namespace pellora::session {

void PrintConsole(std::string_view text) {
  std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
  std::cout.flush();
}

}  // namespace pellora::session
