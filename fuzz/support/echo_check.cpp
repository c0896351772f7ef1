/*
 * Slides a window along each run of letters and digits in the input and aborts when the message
 * contains one of the pieces.
 */
#include "fuzz/support/echo_check.h"

#include <cctype>
#include <string>

#include "fuzz/support/scratch_dir.h"

namespace pellora::fuzz {

void ExpectNoInputEcho(std::string_view input, std::string_view message, std::string_view what, size_t window) {
  size_t run = 0;
  for (size_t i = 0; i < input.size(); ++i) {
    run = std::isalnum(static_cast<unsigned char>(input[i])) ? run + 1 : 0;
    if (run < window) continue;
    // With a window of 12, a run of 14 characters yields three overlapping pieces.
    std::string_view piece = input.substr(i + 1 - window, window);
    if (message.find(piece) != std::string_view::npos)
      Violation(std::string(what) + " quotes the input (\"" + std::string(piece) + "\"): " + std::string(message));
  }
}

}  // namespace pellora::fuzz
