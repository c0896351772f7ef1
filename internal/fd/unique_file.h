#pragma once
// Owns one stdio stream and closes it when it goes.
#include <cstdio>
#include <memory>

namespace pellora {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace pellora
