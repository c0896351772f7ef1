#pragma once
// JSON helpers shared by every reader and writer of outside data.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <initializer_list>
#include <utility>

#include "internal/result/result.h"

namespace pellora::json {

// Appends `s` as a quoted JSON string. Besides the standard escapes, "<", ">",
// "&", U+2028 and U+2029 are always written as \u escapes, so the text is safe
// to embed in HTML and script.
void AppendQuoted(std::string& out, std::string_view s);
std::string Quoted(std::string_view s);

// One compact JSON object of string members in the given order, written as
// AppendQuoted writes them: {"a":"x","b":"y"}.
using StringMember = std::pair<std::string_view, std::string_view>;
std::string CompactStringObject(std::initializer_list<StringMember> members);

// Parses `text` as a JSON object; the literal null counts as an empty object.
// Anything else (no JSON, an array, a string...) is an error with the
// parser's wording, never quoting the input.
Result<nlohmann::json> ParseObject(std::string_view text);

// A member by name: the exact name first, else the first member whose name
// matches without regard to ASCII letter case. nullptr when absent.
const nlohmann::json* FindMemberFold(const nlohmann::json& object, std::string_view name);

// A value's default text form for messages: strings bare, null as <nil>,
// numbers as the shortest form, objects and arrays as compact JSON.
std::string DefaultText(const nlohmann::json& value);

}  // namespace pellora::json
