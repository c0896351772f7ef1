#pragma once
// The names in a directory ("." and ".." left out).
#include <string>
#include <vector>

#include "internal/result/result.h"

namespace pellora::upgrader {

// In the order the directory gives them, or sorted by byte value.
Result<std::vector<std::string>> ListNames(const std::string& path, bool sorted);

}  // namespace pellora::upgrader
