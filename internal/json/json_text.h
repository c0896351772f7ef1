#pragma once
// JSON helpers shared by every reader and writer of outside data.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <cstddef>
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

// How much of a value the text forms below show. Text from a page or a
// service can nest and grow without end; messages must not.
inline constexpr size_t kShownDepth = 32;     // containers nested deeper show as kElided
inline constexpr size_t kShownBytes = 4096;   // longer text is cut and ends in kElided
inline constexpr std::string_view kElided = "...";

// A value as compact JSON, written without recursion: the same text as the
// library's compact dump, except that an array or object nested deeper than
// kShownDepth is replaced by kElided, and text past kShownBytes is cut (at a
// character boundary) and followed by kElided.
std::string CompactText(const nlohmann::json& value);

// A value's default text form for messages: strings bare, null as <nil>,
// numbers as the shortest form, objects and arrays as CompactText.
std::string DefaultText(const nlohmann::json& value);

}  // namespace pellora::json
