#pragma once
// Owns one open directory stream and closes it when it goes.
#include <dirent.h>

#include <memory>

namespace pellora {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

}  // namespace pellora
