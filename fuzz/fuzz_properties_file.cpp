// The launcher package's properties file: any bytes. getPelloraVersion must
// not fault and must give the version the rule gives over the whole text:
// lines trimmed (a carriage return before the line feed dropped), empty and
// "//" lines skipped, the first PELLORA_VERSION= line after "[version]"
// giving the text up to the next "=".
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Upgrader/properties_file.h"
#include "fuzz/support/scratch_dir.h"
#include "fuzz/support/text_target.h"

using namespace pellora;

namespace {

std::string_view Trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// nullopt: no version in the text.
std::optional<std::string> Expected(std::string_view text) {
  bool section = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = Trim(line);
    if (line.empty() || line.starts_with("//")) continue;
    if (line == "[version]") {
      section = true;
      continue;
    }
    if (!section || !line.starts_with("PELLORA_VERSION=")) continue;
    std::string_view value = line.substr(16);
    return std::string(value.substr(0, value.find('=')));
  }
  return std::nullopt;
}

void CheckPropertiesFile(std::string_view text) {
  static const fuzz::ScratchDir scratch("properties");
  const std::string path = scratch / "version";
  fuzz::WriteFileOrDie(path, text);
  auto version = upgrader::getPelloraVersion(path);
  std::optional<std::string> expected = Expected(text);
  if (version.ok() != expected.has_value())
    fuzz::Violation(version.ok() ? "a version found where the rule finds none"
                                 : "no version where the rule finds one: " + version.error().text());
  if (version.ok() && *version != *expected)
    fuzz::Violation("version \"" + *version + "\" where the rule gives \"" + *expected + "\"");
}

}  // namespace

PELLORA_FUZZ_TEXT_TARGET("properties_file", fuzz::Runs::AsGiven, CheckPropertiesFile)
