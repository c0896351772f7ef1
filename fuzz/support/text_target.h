#pragma once
// The entry points of a fuzz target that hands every input, as text, to one
// check of the project's reader: the process is quietened once under the
// target's name (quiet_process.h), and each input reaches the check as it
// came or with its runs expanded (deep_text.h). A target is its check and
//   PELLORA_FUZZ_TEXT_TARGET("name", pellora::fuzz::Runs::Expanded, Check)
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/support/deep_text.h"
#include "fuzz/support/quiet_process.h"

namespace pellora::fuzz {

enum class Runs {
  AsGiven,   // the input bytes themselves
  Expanded,  // deep nesting from a few bytes
};

// A check faults through Violation; returning means the input passed.
using TextCheck = void (*)(std::string_view text);

template <Runs runs, TextCheck check>
int CheckInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if constexpr (runs == Runs::Expanded) {
    const std::string expanded = ExpandRuns(input);
    check(expanded);
  } else {
    check(input);
  }
  return 0;
}

}  // namespace pellora::fuzz

// libFuzzer looks the entry points up by their C names, so they are defined
// in the target's own file; this writes them.
#define PELLORA_FUZZ_TEXT_TARGET(name, runs, check)                         \
  extern "C" int LLVMFuzzerInitialize(int*, char***) {                      \
    pellora::fuzz::QuietProcess(name);                                      \
    return 0;                                                               \
  }                                                                         \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { \
    return pellora::fuzz::CheckInput<runs, check>(data, size);              \
  }
