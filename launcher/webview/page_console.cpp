#include "launcher/webview/page_console.h"

#include "internal/json/json_text.h"
#include "internal/redaction/redaction.h"
#include "launcher/webview/address_redaction.h"

namespace pellora::webview {
namespace {

std::string StringMember(const nlohmann::json& object, const char* name) {
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

long NumberMember(const nlohmann::json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_number()) return 0;
  const double v = it->get<double>();
  return v >= 0 && v < 1e9 ? static_cast<long>(v) : 0;
}

// The level as the engine wrote it: words of capitals between single blanks
// ("LOG", "JS ERROR"); nothing else, so it cannot start a line of its own.
std::string Level(std::string_view level) {
  std::string out;
  for (char c : level) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z') out += c;
    else if (!out.empty() && out.back() != ' ') out += ' ';
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out.empty() ? "LOG" : out;
}

// A page's text cannot break the line or reach the terminal as a control
// sequence.
void OneLine(std::string& line) {
  for (char& c : line)
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) c = ' ';
}

}  // namespace

std::optional<std::string> ConsoleLine(std::string_view entry, std::string_view token) {
  auto object = json::ParseObject(entry);
  if (!object || !object->is_object()) return std::nullopt;
  std::string line = RedactToken(StringMember(*object, "source")) + ":" +
                     std::to_string(NumberMember(*object, "line")) + ":" +
                     std::to_string(NumberMember(*object, "column")) + ": CONSOLE " +
                     Level(StringMember(*object, "level")) + " " + StringMember(*object, "text");
  // Thrown errors and rejections quote the document's address, where the
  // token stands percent-encoded.
  if (!token.empty()) line = redaction::RedactSecrets(line, {std::string(token)});
  OneLine(line);
  return line;
}

}  // namespace pellora::webview
