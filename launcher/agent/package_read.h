#pragma once
// Reading the downloaded package into memory while a progress bar is drawn
// on the console.
#include <optional>
#include <ostream>
#include <string>

#include "launcher/agent/package_buffer.h"

namespace pellora::agent {

// Reads the whole file at `path` in pieces of 32768 bytes. The bar is
// redrawn in place only when the whole percentage changes. Prints the
// failure's console line and returns nullopt when the file cannot be read.
std::optional<PackageBuffer> ReadPackageWithProgress(const std::string& path, std::ostream& out);

}  // namespace pellora::agent
