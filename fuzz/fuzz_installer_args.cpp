// The installer's arguments file. ParseArgs and RecordFromArgs take any text
// without a fault; ReadArgs, reading the same text from ARGS, agrees with
// them; the record holds only the four installer fields (and Language); and
// the token never reaches standard output, whatever the other members are.
// Runs in the input are expanded first (support/deep_text.h), so a few bytes
// nest values hundreds of thousands of levels deep.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/support/deep_text.h"
#include "fuzz/support/quiet_process.h"
#include "fuzz/support/scratch_dir.h"
#include "internal/json/json_text.h"
#include "launcher/install/installer.h"
#include "launcher/paths/paths.h"

using namespace pellora;

namespace {

constexpr std::string_view kSentinel = "S3NT1NEL-token-7f3a9c";

fuzz::ScratchDir* scratch;

bool FeedsToken(const std::string& name) {
  return name.find("pathForPellora") == std::string::npos && name.find("PelloraToken") != std::string::npos;
}

void CheckRecordShape(const CustomerInfo& r, const install::ArgMembers& members) {
  if (!r.Name.empty() || !r.Company.empty() || !r.Email.empty() || !r.SessionDigest.empty() ||
      !r.ActiveSessionKey.empty() || !r.Title.empty())
    fuzz::Violation("the installer filled a field that its arguments never feed");
  if (r.Language != (members.empty() ? "" : "en")) fuzz::Violation("Language is not en after the members");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietProcess("installer_args");
  static fuzz::ScratchDir dir("installer-args");  // removed when the target ends
  scratch = &dir;
  paths::ARGS = *scratch / "args";
  paths::CONF = *scratch / "conf";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text = fuzz::ExpandRuns({reinterpret_cast<const char*>(data), size});
  Result<install::ArgMembers> members = install::ParseArgs(text);

  fuzz::WriteFileOrDie(paths::ARGS, text);
  std::optional<CustomerInfo> read;
  fuzz::CaptureStdout([&] { read = install::ReadArgs(); });
  if (read.has_value() != members.ok()) fuzz::Violation("ReadArgs and ParseArgs disagree on the same text");
  if (!members.ok()) return 0;

  CustomerInfo record = install::RecordFromArgs(*members);
  CheckRecordShape(record, *members);
  if (!(*read == record)) fuzz::Violation("ReadArgs built another record than RecordFromArgs");

  // The same members once more, every token value replaced by a marker
  // that must not appear on the console.
  if (text.find(kSentinel) != std::string::npos) return 0;
  std::string marked = "{";
  bool anyToken = false;
  for (const auto& [name, value] : *members) {
    if (marked.size() > 1) marked += ',';
    json::AppendQuoted(marked, name);
    marked += ':';
    bool token = FeedsToken(name);
    anyToken |= token;
    json::AppendQuoted(marked, token ? kSentinel : std::string_view(value));
  }
  marked += '}';
  if (!anyToken) return 0;
  fuzz::WriteFileOrDie(paths::ARGS, marked);
  std::string console = fuzz::CaptureStdout([&] { read = install::ReadArgs(); });
  if (!read) fuzz::Violation("ReadArgs refused a re-encoded object: " + marked);
  if (read->PelloraToken != kSentinel) fuzz::Violation("the token member did not reach PelloraToken");
  if (console.find(kSentinel) != std::string::npos) fuzz::Violation("the token reached standard output: " + console);
  return 0;
}
