// The agent version file under the install path: any bytes. ReadVersionFile
// reads it in blocks; its result must match the rule read line by line over
// the whole text: the first line beginning with "AGENT_VERSION=" (a carriage
// return before the line feed dropped) gives the rest of that line, else "0".
//
// The first two input bytes choose how much filler (lines of '#') goes in
// front of the rest, so lines also straddle the reader's block boundaries.
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/support/quiet_process.h"
#include "fuzz/support/scratch_dir.h"
#include "launcher/agent/agent_update.h"

using namespace pellora;

namespace {

constexpr std::string_view kPrefix = "AGENT_VERSION=";
constexpr size_t kMaxLine = 64 * 1024;

fuzz::ScratchDir* scratch;

// The rule, over the whole text at once. Lines longer than the limit end
// the reading; nullopt marks texts this model leaves to the unit tests.
std::optional<std::string> Expected(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() + 2 >= kMaxLine) return std::nullopt;
    if (line.starts_with(kPrefix)) return std::string(line.substr(kPrefix.size()));
  }
  return std::string("0");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietProcess("agent_version_file");
  static fuzz::ScratchDir dir("agent-version");  // removed when the target ends
  scratch = &dir;
  ::mkdir((*scratch / ".drevik").c_str(), 0700);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  size_t filler = (data[0] | (data[1] << 8)) % 40000;
  std::string text;
  while (text.size() < filler) {
    size_t n = std::min<size_t>(filler - text.size(), 997);
    text.append(n ? n - 1 : 0, '#');
    text += '\n';
  }
  text.append(reinterpret_cast<const char*>(data) + 2, size - 2);
  fuzz::WriteFileOrDie(*scratch / ".drevik/version", text);

  std::optional<std::string> expected = Expected(text);
  std::string version = agent::ReadVersionFile(scratch->path());
  if (expected && version != *expected)
    fuzz::Violation("version \"" + version + "\" where the rule gives \"" + *expected + "\"");
  return 0;
}
