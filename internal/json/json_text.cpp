/*
 * Writes JSON strings and objects, parses text into an object, looks up members and renders values
 * for messages. Quoted and CompactStringObject build on AppendQuoted, which has its own escaping
 * rules; CompactText instead uses the library's writer and limits depth and length. FindMemberFold
 * returns a pointer into the object it is given, such as one from ParseObject, so that object has
 * to outlive the pointer.
 */
#include "internal/json/json_text.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "internal/json/parser_message.h"

namespace pellora::json {
namespace {

// Folds ASCII letters only; other bytes have to match exactly.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

void AppendU(std::string& out, unsigned code) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04x", code);
  out += buf;
}

}  // namespace

// Bytes from 80 up are copied unchecked apart from U+2028 and U+2029, so the caller has to pass
// valid UTF-8, as EncodeCustomerInfo does.
void AppendQuoted(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '<': case '>': case '&': AppendU(out, c); continue;
      default: break;
    }
    if (c < 0x20) { AppendU(out, c); continue; }
    // U+2028 and U+2029 are E2 80 A8 / E2 80 A9 in UTF-8.
    if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      AppendU(out, static_cast<unsigned char>(s[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
      // Skips two of the character's three bytes; the loop's own step passes the third.
      i += 2;
      continue;
    }
    out += static_cast<char>(c);
  }
  out += '"';
}

std::string Quoted(std::string_view s) {
  std::string out;
  AppendQuoted(out, s);
  return out;
}

std::string CompactStringObject(std::initializer_list<StringMember> members) {
  std::string out = "{";
  for (const auto& [name, value] : members) {
    if (out.size() > 1) out += ',';
    AppendQuoted(out, name);
    out += ':';
    AppendQuoted(out, value);
  }
  out += '}';
  return out;
}

Result<nlohmann::json> ParseObject(std::string_view text) {
  nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) {
    // Parse again only to get the parser's own description of the fault.
    try {
      auto again = nlohmann::json::parse(text);
      (void)again;
    } catch (const nlohmann::json::exception& e) {
      return Error(WithoutInputEcho(e.what()));
    }
    return Error("invalid JSON");
  }
  // A bare null counts as an object without members, which is why DecodeStringMembers accepts it
  // and changes nothing.
  if (value.is_null()) return nlohmann::json::object();
  if (!value.is_object())
    return Error(std::string("json: cannot unmarshal ") + value.type_name() + " into an object");
  return value;
}

const nlohmann::json* FindMemberFold(const nlohmann::json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  // With both "NAME" and "name" present, a search for "name" takes the exact one, whatever the
  // order.
  auto exact = object.find(std::string(name));
  if (exact != object.end()) return &*exact;
  for (auto it = object.begin(); it != object.end(); ++it)
    if (EqualFold(it.key(), name)) return &it.value();
  return nullptr;
}

std::string CompactText(const nlohmann::json& value) {
  using Json = nlohmann::json;
  // Scalars and keys go through the library's own writer, so the text is
  // what its dump would give; only the nesting is walked here.
  auto appendScalar = [](std::string& out, const Json& scalar) {
    out += scalar.dump(-1, ' ', false, Json::error_handler_t::replace);
  };
  struct Frame {
    const Json* container;
    Json::const_iterator next;
  };
  // An explicit stack instead of recursion, holding at most kShownDepth open containers.
  std::vector<Frame> open;
  std::string out;
  auto begin = [&](const Json& v) {
    if (!v.is_structured()) {
      appendScalar(out, v);
    } else if (open.size() >= kShownDepth) {
      out += kElided;
    } else {
      out += v.is_array() ? '[' : '{';
      open.push_back({&v, v.cbegin()});
    }
  };

  begin(value);
  // Stops once the text is past kShownBytes, so a huge value is not walked to its end; one long
  // string can still overshoot and is cut below.
  while (!open.empty() && out.size() <= kShownBytes) {
    Frame& top = open.back();
    if (top.next == top.container->cend()) {
      out += top.container->is_array() ? ']' : '}';
      open.pop_back();
      continue;
    }
    // next is past the start only after a member has been written, so the first one gets no comma.
    if (top.next != top.container->cbegin()) out += ',';
    if (top.container->is_object()) {
      appendScalar(out, Json(top.next.key()));
      out += ':';
    }
    const Json& child = *top.next;
    ++top.next;  // before begin(), which may move the frames
    begin(child);
  }
  if (open.empty() && out.size() <= kShownBytes) return out;
  // out[cut] is the first byte dropped. If it is the last byte of E2 82 AC, the loop steps back
  // two, so the whole character goes.
  size_t cut = std::min(out.size(), kShownBytes);
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
  out.resize(cut);
  out += kElided;
  return out;
}

// A string comes back bare and uncut; arrays, objects and other scalars get CompactText's limits.
std::string DefaultText(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "<nil>";
  return CompactText(value);
}

}  // namespace pellora::json
