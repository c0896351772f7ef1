#include "internal/logger/header_block.h"

namespace pellora::logger {
namespace {

constexpr std::size_t kRuleLength = 134;
constexpr std::size_t kIndent = 12;
constexpr std::size_t kLabelWidth = 17;

void AppendField(std::string& out, const char* label, const std::string& value) {
  out.append(kIndent, ' ');
  std::size_t start = out.size();
  out += label;
  if (out.size() - start < kLabelWidth) out.append(kLabelWidth - (out.size() - start), ' ');
  out += value;
  out += '\n';
}

}  // namespace

std::string HeaderMessage(const LoggerInfo& info, int pid, const std::string& timestamp) {
  const std::string rule(kRuleLength, '=');
  std::string out = "\n" + rule + "\n";
  AppendField(out, "Timestamp:", timestamp);
  AppendField(out, "Product Name:", info.ProductName);
  AppendField(out, "Version:", info.Version);
  AppendField(out, "Process Path:", info.ProcessPath);
  AppendField(out, "Process ID:", std::to_string(pid));
  AppendField(out, "Build Timestamp:", info.BuildTimestamp);
  AppendField(out, "OS Details:", info.Os);
  out += rule;
  out += '\n';
  return out;
}

}  // namespace pellora::logger
