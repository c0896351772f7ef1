#pragma once
// Parser messages that are safe to log: the parts that quote the input are
// cut, since the input may be a token, a session key or a whole file of them.
#include <string>
#include <string_view>

namespace pellora::json {

// A JSON parser's message without the part that quotes the input it read
// ("; last read: '...'", "number overflow parsing '...'").
std::string WithoutInputEcho(std::string_view parserMessage);

}  // namespace pellora::json
